package lvtest.client;

import java.nio.file.Path;
import java.util.List;
import lvtest.JvmRun;

/**
 * bin/lumivane-demo, as the README's first command runs it: it starts the
 * sample with the agent, reports through bin/lumivane and stops the sample.
 */
public final class DemoTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        if (JvmRun.sanitized()) {
            // The demo's sample VM loads the library without the sanitizer
            // runtime preloaded, as a user would run it; that cannot work with
            // a sanitized library.
            System.out.println("skipped in the sanitizer build");
            return;
        }
        Path home = Path.of(Args.clientJar()).getParent();
        List<String> cmd = List.of("env", "LUMIVANE_HOME=" + home, "JAVA=" + JvmRun.java(),
                                   Path.of(Args.binDir(), "lumivane-demo").toString());
        JvmRun.Result r = JvmRun.exec(cmd, 240);
        r.assertExit(0);
        for (String expected : List.of("native library     built ", "from the agent's native thread report", "SLEEPING (",
                                       "lv-ledger-blocked", "Class histogram of VM ", "Total: ", "Process figures of VM ",
                                       "resident (physical) memory", "sample exited with status 0")) {
            r.check(r.out.contains(expected), "demo output lacks: " + expected);
        }
        r.check(r.out.matches("(?s).*\\$ lumivane \\d+ version\n.*\\$ lumivane \\d+ threads\n.*\\$ lumivane \\d+ histogram --top 10\n"
                              + ".*\\$ lumivane \\d+ process\n.*"), "the four commands in order");
        System.out.println("demo: ok");
    }
}
