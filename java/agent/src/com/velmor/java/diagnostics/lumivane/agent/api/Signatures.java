package com.velmor.java.diagnostics.lumivane.agent.api;

/** JVMTI class signatures ("Ljava/lang/String;", "[I") as Java class names ("java.lang.String", "int[]"). */
public final class Signatures {
    private Signatures() {}

    /** The Java name of a signature; a text that is no signature comes back unchanged. */
    public static String toClassName(String signature) {
        if (signature == null || signature.isEmpty()) return signature;
        int dims = 0;
        while (dims < signature.length() && signature.charAt(dims) == '[') dims++;
        String element = signature.substring(dims);
        String name;
        if (element.length() >= 2 && element.charAt(0) == 'L' && element.endsWith(";")) {
            name = element.substring(1, element.length() - 1).replace('/', '.');
        } else if (element.length() == 1 && dims > 0) {
            name = primitive(element.charAt(0));
            if (name == null) return signature;
        } else {
            return signature;
        }
        return name + "[]".repeat(dims);
    }

    private static String primitive(char c) {
        return switch (c) {
            case 'Z' -> "boolean";
            case 'B' -> "byte";
            case 'C' -> "char";
            case 'S' -> "short";
            case 'I' -> "int";
            case 'J' -> "long";
            case 'F' -> "float";
            case 'D' -> "double";
            default -> null;
        };
    }
}
