package lvtest.client;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;
import java.util.stream.Stream;
import lvtest.JvmRun;

/**
 * bin/lumivane starts the client from a class-data archive of its own java:
 * the one the build trained for this JDK; for a copy of the jars elsewhere,
 * on JDK 19 and later, one it keeps in the user's cache, made anew (and the
 * old one removed) once a jar changes. A stale archive is not an error, just
 * slow, so the test looks where the client's classes were loaded from. A
 * command against a VM makes no classes at run time that the archive cannot
 * hold: no lambda of the JDK's, no reflection accessor or method-handle form
 * for reading the answer.
 */
public final class ArchiveTest {
    static final String MAIN_CLASS = "com.velmor.java.diagnostics.lumivane.client.LumivaneCommand";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        if (JvmRun.sanitized()) {
            System.out.println("archive: none in the sanitizer build");
            return;
        }
        Path scratch = Files.createTempDirectory("lv-archive");
        try {
            run(scratch);
            commandsMakeNoClasses(scratch);
        } finally {
            JvmRun.deleteTree(scratch);
        }
        System.out.println("archive: ok");
    }

    static void run(Path scratch) throws IOException {
        Path build = Path.of(Args.clientJar()).toAbsolutePath().getParent();
        Path cache = Files.createDirectories(scratch.resolve("cache"));
        check(helpFrom(build, cache, scratch), "shared objects file (top)", "the build's archive for this JDK");

        Path copy = Files.createDirectories(scratch.resolve("copy"));
        for (Path f : List.of(build.resolve("lumivane-client.jar"), build.resolve("lumivane-agent.jar"))) {
            Files.copy(f, copy.resolve(f.getFileName()), StandardCopyOption.COPY_ATTRIBUTES);
        }
        if (feature() < 19) {
            // No archive made on the fly before JDK 19: the copy runs from its jar, and leaves nothing behind.
            check(helpFrom(copy, cache, scratch), "file:", "a copy of the jars on JDK " + feature());
            JvmRun.check(cached(cache).isEmpty(), "files in the cache: " + cached(cache));
            return;
        }
        helpFrom(copy, cache, scratch);
        List<Path> first = cached(cache);
        JvmRun.check(first.size() == 1, "one archive expected in the cache after the first run: " + first);
        check(helpFrom(copy, cache, scratch), "shared objects file (top)", "the cached archive");

        // A rebuilt jar: the old archive no longer fits, a new one replaces it.
        Path jar = copy.resolve("lumivane-client.jar");
        Files.setLastModifiedTime(jar, FileTime.fromMillis(Files.getLastModifiedTime(jar).toMillis() + 60_000));
        helpFrom(copy, cache, scratch);
        List<Path> second = cached(cache);
        JvmRun.check(second.size() == 1 && !second.equals(first), "the cache after a jar changed: " + first + " then " + second);
        check(helpFrom(copy, cache, scratch), "shared objects file (top)", "the archive made for the changed jar");
    }

    /** The class-loading log of {@code lumivane --help} run from {@code home} with this JDK. */
    static String helpFrom(Path home, Path cache, Path scratch) throws IOException {
        return classLog(home, cache, scratch, r -> r.check(r.out.startsWith("Usage: lumivane "), "the client's usage"), "--help");
    }

    static void commandsMakeNoClasses(Path scratch) throws IOException, InterruptedException {
        Path build = Path.of(Args.clientJar()).toAbsolutePath().getParent();
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            Path cache = scratch.resolve("cache");
            classLog(build, cache, scratch, r -> { }, pid, "version");  // the load: not what is looked at
            for (String[] command : new String[][] {{pid, "threads"}, {pid, "histogram", "--top", "5"}, {pid, "process"}}) {
                List<String> made = new ArrayList<>();
                for (String l : classLog(build, cache, scratch, r -> { }, command).split("\n")) {
                    if (!l.contains("source: shared objects file")
                        && (l.contains("$$Lambda") || l.contains("LambdaForm$") || l.contains("Generated"))) made.add(l);
                }
                // JDK 17 makes one method-handle form of its own at start-up, whatever the command.
                JvmRun.check(made.size() <= 1, String.join(" ", command) + " made classes at run time: " + made);
            }
            s.stopAndCheck();
        }
    }

    /**
     * The class-loading log of {@code lumivane ARGS} run from {@code home}
     * with this JDK and {@code cache} as the user's cache; the run must end
     * with exit 0 and pass {@code checkRun}.
     */
    static String classLog(Path home, Path cache, Path scratch, Consumer<JvmRun.Result> checkRun, String... args) throws IOException {
        Path log = scratch.resolve("classes.log");
        Files.deleteIfExists(log);
        List<String> cmd = new ArrayList<>(List.of("env", "-u", "JAVA_HOME", "JAVA=" + JvmRun.java(),
                                                   "LUMIVANE_HOME=" + home, "XDG_CACHE_HOME=" + cache,
                                                   "JAVA_TOOL_OPTIONS=-Xlog:class+load=info:file=" + log,
                                                   Path.of(Args.binDir(), "lumivane").toString()));
        cmd.addAll(List.of(args));
        JvmRun.Result r = JvmRun.exec(cmd, 120);
        r.assertExit(0);
        checkRun.accept(r);
        return Files.readString(log);
    }

    /** The log's line for the client's main class names {@code source}. */
    static void check(String log, String source, String what) {
        String line = log.lines().filter(l -> l.contains(" " + MAIN_CLASS + " ")).findFirst().orElse("");
        JvmRun.check(line.contains("source: " + source), what + ": the client's main class loaded as " + line);
    }

    static List<Path> cached(Path cache) throws IOException {
        Path dir = cache.resolve("lumivane");
        if (!Files.isDirectory(dir)) return List.of();
        try (Stream<Path> s = Files.list(dir)) {
            return s.sorted().toList();
        }
    }

    /** The feature release of the JDK under test. */
    static int feature() throws IOException {
        Path home = Path.of(JvmRun.java()).toRealPath().getParent().getParent();
        for (String l : Files.readAllLines(home.resolve("release"))) {
            if (l.startsWith("JAVA_VERSION=\"")) return Integer.parseInt(l.substring(14).split("[.\"]")[0]);
        }
        throw new AssertionError("no JAVA_VERSION in " + home.resolve("release"));
    }
}
