package lvtest.agent;

import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.jar.Attributes;
import java.util.jar.JarEntry;
import java.util.jar.JarOutputStream;
import java.util.jar.Manifest;
import lvtest.JvmRun;

/**
 * java -agentpath:LIB -jar app.jar, nothing of the agent on the class path:
 * the agent's jar beside the library, or named by the agentJar option, is
 * found and the MXBean comes up with nothing said; with no jar anywhere one
 * line names the jar looked for before the usual messages. The application's
 * exit code is the same in every case and without the agent.
 */
public final class JarBesideLibraryTest {
    private JarBesideLibraryTest() {}

    public static void main(String[] args) throws Exception {
        Path dir = Files.createTempDirectory("lvbeside");
        Path app = appJar(dir.resolve("app.jar"));
        Path alone = Files.createDirectory(dir.resolve("alone"));
        Path withJar = Files.createDirectory(dir.resolve("with-jar"));
        Path elsewhere = Files.createDirectory(dir.resolve("elsewhere"));
        Files.copy(Path.of(JvmRun.lib()), alone.resolve("liblumivane.so"));
        Files.copy(Path.of(JvmRun.lib()), withJar.resolve("liblumivane.so"));
        Files.copy(Path.of(JvmRun.agentJar()), withJar.resolve("lumivane-agent.jar"));
        Files.copy(Path.of(JvmRun.agentJar()), elsewhere.resolve("agent.jar"));

        JvmRun.Result control = run(List.of(), app);
        control.assertExit(7);
        control.check(control.out.equals("no mxbean\n") && control.err.isEmpty(), "control run");

        // {agentpath option, expected stdout}
        String[][] found = {
            {"-agentpath:" + withJar.resolve("liblumivane.so"), "mxbean registered\n"},
            {"-agentpath:" + alone.resolve("liblumivane.so") + "=agentJar=" + elsewhere.resolve("agent.jar"), "mxbean registered\n"},
        };
        for (String[] c : found) {
            JvmRun.Result r = run(List.of(c[0]), app);
            r.assertExit(7);
            r.check(r.out.equals(c[1]), "the MXBean did not come up");
            r.check(r.err.isEmpty(), "the agent wrote to standard error");
            r.assertNoJniWarnings();
        }

        JvmRun.Result missing = run(List.of("-agentpath:" + alone.resolve("liblumivane.so")), app);
        missing.assertExit(7);
        missing.check(missing.out.equals("no mxbean\n"), "an MXBean without its jar");
        List<String> err = missing.errLines();
        missing.check(err.size() >= 3 && err.get(0).equals("lumivane: the agent's jar " + alone.resolve("lumivane-agent.jar")
                          + " is not there or could not be put on the class path (it is looked for beside the library, or"
                          + " where the agent option agentJar=PATH says)")
                      && err.get(1).startsWith("Exception in thread \"main\" java.lang.NoClassDefFoundError: "
                                               + "com/velmor/java/diagnostics/lumivane/agent/mbean/LVLaunchMBean")
                      && err.get(err.size() - 1).equals("lumivane: launchMBean couldn't find com.velmor.java.diagnostics"
                                                        + ".lumivane/agent/mbean/LVLaunchMBean class. Agent not started."),
                      "the missing jar's lines");
        System.out.println("JarBesideLibraryTest passed");
    }

    static JvmRun.Result run(List<String> agent, Path app) {
        List<String> cmd = new java.util.ArrayList<>();
        cmd.add(JvmRun.java());
        cmd.add("-Xcheck:jni");
        cmd.addAll(agent);
        cmd.add("-jar");
        cmd.add(app.toString());
        return JvmRun.exec(cmd, 120);
    }

    /** An application jar holding MXBeanApp alone, with its Main-Class. */
    static Path appJar(Path jar) throws Exception {
        Manifest m = new Manifest();
        m.getMainAttributes().put(Attributes.Name.MANIFEST_VERSION, "1.0");
        m.getMainAttributes().put(Attributes.Name.MAIN_CLASS, MXBeanApp.class.getName());
        String entry = MXBeanApp.class.getName().replace('.', '/') + ".class";
        try (OutputStream os = Files.newOutputStream(jar); JarOutputStream j = new JarOutputStream(os, m);
             InputStream in = MXBeanApp.class.getClassLoader().getResourceAsStream(entry)) {
            j.putNextEntry(new JarEntry(entry));
            in.transferTo(j);
            j.closeEntry();
        }
        return jar;
    }
}
