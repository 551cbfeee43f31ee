package com.velmor.java.diagnostics.lumivane.agent.api;

import javax.management.ConstructorParameters;

/**
 * A VM method pointer with the names the VM gave for it. {@code resultCode}
 * is the VM's code for this pointer; the names are null unless it is 0.
 */
public record MethodName(long pointer, int resultCode, String className, String methodName) {
    @ConstructorParameters({"pointer", "resultCode", "className", "methodName"})
    public MethodName {}

    public long getPointer() { return pointer; }
    public int getResultCode() { return resultCode; }
    public String getClassName() { return className; }
    public String getMethodName() { return methodName; }
}
