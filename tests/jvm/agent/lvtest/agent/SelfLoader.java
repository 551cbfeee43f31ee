package lvtest.agent;

/** Loaded by a class loader of its own, so that the library it loads belongs to that loader. */
public final class SelfLoader {
    private SelfLoader() {}

    public static void load(String library) {
        System.load(library);
    }
}
