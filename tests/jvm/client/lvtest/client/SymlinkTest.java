package lvtest.client;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import lvtest.JvmRun;

/**
 * bin/lumivane and bin/lumivane-demo reached through symbolic links in a
 * directory on the PATH, as a user installs them: each script must find its
 * real directory (and the build directory beside it) through the links,
 * without LUMIVANE_HOME. The scripts are copied into a scratch project whose
 * build directory links to this build, so the test names its own layout.
 */
public final class SymlinkTest {
    /** One way of linking a script onto the PATH. */
    record Link(String what, String name, String target) {}

    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path scratch = Files.createTempDirectory("lv-symlink");
        try {
            run(scratch);
        } finally {
            JvmRun.deleteTree(scratch);
        }
        System.out.println("symlink: ok");
    }

    static void run(Path scratch) throws IOException {
        Path project = Files.createDirectories(scratch.resolve("project/bin"));
        for (String script : List.of("lumivane", "lumivane-demo")) {
            Files.copy(Path.of(Args.binDir(), script), project.resolve(script), StandardCopyOption.COPY_ATTRIBUTES);
        }
        Path home = Path.of(Args.clientJar()).toAbsolutePath().getParent();
        Files.createSymbolicLink(scratch.resolve("project/build"), home);
        Path links = Files.createDirectories(scratch.resolve("links"));
        Path onPath = Files.createDirectories(scratch.resolve("path"));
        Path elsewhere = Files.createDirectories(scratch.resolve("elsewhere"));

        Link[] cases = {
            new Link("absolute link", "lv-absolute", project.resolve("lumivane").toString()),
            new Link("relative link", "lv-relative", "../project/bin/lumivane"),
            new Link("link to a link", "lv-chain", links.resolve("lumivane").toString()),
        };
        Files.createSymbolicLink(links.resolve("lumivane"), Path.of("../project/bin/lumivane"));
        for (Link c : cases) {
            Files.createSymbolicLink(onPath.resolve(c.name()), Path.of(c.target()));
            JvmRun.Result r = JvmRun.exec(command(onPath, elsewhere, c.name(), "--help"), 120);
            r.assertExit(0);
            r.check(r.out.startsWith("Usage: lumivane "), c.what() + ": the client's usage");
            r.check(r.err.isEmpty(), c.what() + ": nothing on standard error");
        }

        if (JvmRun.sanitized()) {
            // The demo's sample VM loads the library without the sanitizer
            // runtime preloaded; that cannot work with a sanitized library.
            System.out.println("demo through a link skipped in the sanitizer build");
            return;
        }
        Files.createSymbolicLink(onPath.resolve("lumivane-demo"), project.resolve("lumivane-demo"));
        JvmRun.Result demo = JvmRun.exec(command(onPath, elsewhere, "lumivane-demo"), 240);
        demo.assertExit(0);
        Path lib = scratch.toRealPath().resolve("project/build/liblumivane.so");
        demo.check(demo.out.contains("-agentpath:" + lib + " "), "the demo runs the library of the linked build");
        demo.check(demo.out.contains("Process figures of VM "), "the demo reaches bin/lumivane beside the real script");
        demo.check(demo.out.contains("sample exited with status 0"), "the demo ends with the sample's exit");
    }

    /** The command run in {@code cwd} with only {@code onPath} added in front of the PATH, without LUMIVANE_HOME. */
    static List<String> command(Path onPath, Path cwd, String name, String... args) {
        List<String> cmd = new ArrayList<>(List.of("env", "-C", cwd.toString(), "-u", "LUMIVANE_HOME",
                                                   "PATH=" + onPath + ":" + System.getenv("PATH"),
                                                   "JAVA=" + JvmRun.java(), name));
        cmd.addAll(List.of(args));
        return cmd;
    }
}
