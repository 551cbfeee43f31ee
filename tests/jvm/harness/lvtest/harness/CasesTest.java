package lvtest.harness;

import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * The launcher every real-JVM test uses: all of a driver's cases run and are
 * reported though one fails, the driver then exits 1; named cases run alone;
 * and the child gets the sanitizer environment exactly when the build is
 * sanitized.
 */
public final class CasesTest {
    private CasesTest() {}

    public static void main(String[] args) {
        new JvmRun.Cases()
            .add("a_failure_hides_no_case", CasesTest::aFailureHidesNoCase)
            .add("named_cases_alone", CasesTest::namedCasesAlone)
            .add("sanitizer_environment_in_the_child", CasesTest::sanitizerEnvironmentInTheChild)
            .run(args);
    }

    static void aFailureHidesNoCase() {
        JvmRun.Result r = JvmRun.run(List.of(), "lvtest.harness.CasesFixture");
        r.assertExit(1);
        List<String> report = r.outLines().stream().filter(l -> !l.startsWith("env ") && !l.startsWith("\t")
                                                                 && !l.startsWith("java.lang.AssertionError")).toList();
        r.check(report.equals(List.of("first ran", "ok   first", "FAIL second: java.lang.AssertionError: second fails on purpose",
                                      "third ran", "ok   third", "2 of 3 cases passed; failed: second")), "report " + report);
    }

    static void namedCasesAlone() {
        JvmRun.Result r = JvmRun.run(List.of(), "lvtest.harness.CasesFixture", "third");
        r.assertExit(0);
        r.check(r.outLines().containsAll(List.of("third ran", "ok   third", "1 of 1 cases passed")), "third alone");
        r.check(!r.out.contains("first ran") && !r.out.contains("second"), "only the named case");
        JvmRun.Result unknown = JvmRun.run(List.of(), "lvtest.harness.CasesFixture", "fourth");
        unknown.assertExit(1);
        unknown.check(unknown.outLines().contains("FAIL fourth: no such case (the cases: [first, second, third])"), "unknown");
    }

    static void sanitizerEnvironmentInTheChild() {
        JvmRun.Result r = JvmRun.run(List.of(), "lvtest.harness.CasesFixture", "first");
        Map<String, String> want = JvmRun.sanitizerEnvironment();
        r.check(want.isEmpty() != JvmRun.sanitized(), "sanitizer environment " + want + " in a build sanitized: " + JvmRun.sanitized());
        for (String v : new String[] {"LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LUMIVANE_CLIENT_ARCHIVE"}) {
            String seen = r.outLines().stream().filter(l -> l.startsWith("env " + v + "=")).findFirst().orElse("none");
            r.check(seen.equals("env " + v + "=" + want.getOrDefault(v, System.getenv(v))), v + ": " + seen);
        }
    }
}
