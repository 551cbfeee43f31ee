package com.velmor.java.diagnostics.lumivane.loader;

import java.io.IOException;
import java.lang.instrument.Instrumentation;
import java.util.jar.JarFile;

/**
 * The Agent-Class of the small loader jar that the lumivane client loads into
 * a running VM before the native agent: it appends the agent's jar (the path
 * in its argument) to the VM's system class loader, where the native library
 * looks for the agent's launcher class. Kept apart from the agent's jar so
 * that nothing but this class and the agent's own jar reach the target's
 * class path.
 */
public final class JarAppender {
    private JarAppender() {}

    public static void agentmain(String agentJar, Instrumentation inst) throws IOException {
        if (agentJar == null || agentJar.isEmpty()) throw new IllegalArgumentException("no agent jar named");
        inst.appendToSystemClassLoaderSearch(new JarFile(agentJar));
    }
}
