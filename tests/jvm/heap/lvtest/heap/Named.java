package lvtest.heap;

/** A class whose methods the method dictionary fixture names: nothing else declares them. */
final class Named {
    private int value;

    Named(int value) { this.value = value; }

    Named() { this(0); }

    int value() { return value; }

    void set(int v) { value = v; }

    static Named of(int v) { return new Named(v); }

    /** A nested class, so that a binary name with a '$' is named too. */
    static final class Inner {
        long twice(long x) { return 2 * x; }
    }
}
