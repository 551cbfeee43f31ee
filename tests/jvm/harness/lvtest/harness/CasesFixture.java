package lvtest.harness;

import lvtest.JvmRun;

/** A driver whose second case fails, and which prints the sanitizer variables it was started with. */
public final class CasesFixture {
    private CasesFixture() {}

    public static void main(String[] args) {
        for (String v : new String[] {"LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LUMIVANE_CLIENT_ARCHIVE"}) {
            System.out.println("env " + v + "=" + System.getenv(v));
        }
        new JvmRun.Cases()
            .add("first", () -> System.out.println("first ran"))
            .add("second", () -> JvmRun.check(false, "second fails on purpose"))
            .add("third", () -> System.out.println("third ran"))
            .run(args);
    }
}
