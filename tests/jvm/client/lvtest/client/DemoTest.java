package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import lvtest.JvmRun;

/**
 * bin/lumivane-demo, as the README's first command runs it: it starts the
 * sample with the agent, reports through bin/lumivane and stops the sample.
 * It is started as a user in the project root would start it.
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
        // Started by a relative path from the project root, with a CDPATH in
        // the environment whose first entry also holds a "bin": the scripts
        // must still find themselves (and bin/lumivane) and nothing else.
        Path bin = Path.of(Args.binDir()).toAbsolutePath();
        Path decoy = Files.createTempDirectory("lv-cdpath");
        Files.createDirectory(decoy.resolve(bin.getFileName().toString()));
        List<String> cmd = List.of("env", "-C", bin.getParent().toString(), "CDPATH=" + decoy + ":.",
                                   "LUMIVANE_HOME=" + home, "JAVA=" + JvmRun.java(),
                                   bin.getFileName() + "/lumivane-demo");
        JvmRun.Result r;
        try {
            r = JvmRun.exec(cmd, 240);
        } finally {
            Files.delete(decoy.resolve(bin.getFileName().toString()));
            Files.delete(decoy);
        }
        r.assertExit(0);
        for (String expected : List.of("native library     built ", "from the VM's ThreadMXBean", "SLEEPING (",
                                       "lv-ledger-blocked", "Class histogram of VM ", "Total: ", "Process figures of VM ",
                                       "resident set size", "anonymous (RssAnon)", "heap maximum", "sample exited with status 0",
                                       "For the live page of the sample in your browser: make live (or bin/lumivane-demo --serve)")) {
            r.check(r.out.contains(expected), "demo output lacks: " + expected);
        }
        r.check(r.out.matches("(?s).*\\$ lumivane \\d+ version\n.*\\$ lumivane \\d+ threads\n.*\\$ lumivane \\d+ histogram --top 10\n"
                              + ".*\\$ lumivane \\d+ process\n.*"), "the four commands in order");
        System.out.println("demo: ok");
    }
}
