package lvtest.client;

/** The driver's arguments: the client jar, the sample jar, the loader jar and the project's bin directory. */
final class Args {
    private static String[] args;

    private Args() {}

    static void set(String[] a) {
        if (a.length < 4) throw new AssertionError("usage: Driver CLIENT_JAR SAMPLE_JAR LOADER_JAR BIN_DIR");
        args = a.clone();
    }

    static String clientJar() { return args[0]; }

    static String sampleJar() { return args[1]; }

    static String loaderJar() { return args[2]; }

    static String binDir() { return args[3]; }

    /** The driver's own arguments after the four common ones. */
    static String extra(int i) {
        if (args.length <= 4 + i) throw new AssertionError("this driver needs " + (i + 1) + " more arguments");
        return args[4 + i];
    }
}
