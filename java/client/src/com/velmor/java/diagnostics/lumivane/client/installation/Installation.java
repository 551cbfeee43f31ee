package com.velmor.java.diagnostics.lumivane.client.installation;

import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import java.io.File;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * Where the agent's files are: the native library, the agent's jar and the
 * loader jar. Each can be named by a system property or an environment
 * variable; otherwise it is looked for in LUMIVANE_HOME and next to the
 * client's own jar.
 */
public final class Installation {
    /** Version of the client. */
    public static final String VERSION = "1.0";
    public static final String LIB = "liblumivane.so";
    public static final String AGENT_JAR = "lumivane-agent.jar";
    public static final String LOADER_JAR = "lumivane-loader.jar";

    private final Map<String, String> env;

    public Installation(Map<String, String> env) { this.env = env; }

    public static Installation fromEnvironment() { return new Installation(System.getenv()); }

    public Path library() { return find("lumivane.lib", "LUMIVANE_LIB", LIB, "agent library"); }

    public Path agentJar() { return find("lumivane.agentJar", "LUMIVANE_AGENT_JAR", AGENT_JAR, "agent jar"); }

    public Path loaderJar() { return find("lumivane.loaderJar", "LUMIVANE_LOADER_JAR", LOADER_JAR, "loader jar"); }

    private Path find(String property, String variable, String file, String what) {
        String named = System.getProperty(property);
        String source = "-D" + property;
        if (named == null || named.isEmpty()) {
            named = env.get(variable);
            source = variable;
        }
        if (named != null && !named.isEmpty()) {
            Path p = Path.of(named).toAbsolutePath().normalize();
            if (Files.isRegularFile(p)) return p;
            throw new CliException(Exit.INSTALLATION, "the " + what + " " + p + " (from " + source + ") does not exist");
        }
        List<Path> dirs = searchDirs();
        for (Path d : dirs) {
            Path p = d.resolve(file);
            if (Files.isRegularFile(p)) return p.toAbsolutePath().normalize();
        }
        List<String> looked = new ArrayList<>();
        for (Path d : dirs) looked.add(d.toString());
        throw new CliException(Exit.INSTALLATION, "the " + what + " " + file + " was not found (looked in "
                               + (looked.isEmpty() ? "no directory" : String.join(", ", looked))
                               + "); set LUMIVANE_HOME to the directory holding it, or " + variable);
    }

    private List<Path> searchDirs() {
        List<Path> dirs = new ArrayList<>();
        String home = env.get("LUMIVANE_HOME");
        if (home != null && !home.isEmpty()) {
            Path h = Path.of(home).toAbsolutePath().normalize();
            dirs.add(h);
            dirs.add(h.resolve("lib"));
        }
        Path own = ownDirectory();
        if (own != null) {
            dirs.add(own);
            dirs.add(own.resolve("lib"));
        }
        return dirs;
    }

    /** Directory of the client's jar (or class directory). */
    static Path ownDirectory() {
        try {
            Path p = Path.of(Installation.class.getProtectionDomain().getCodeSource().getLocation().toURI());
            return Files.isDirectory(p) ? p : p.getParent();
        } catch (URISyntaxException | SecurityException | NullPointerException | IllegalArgumentException e) {
            return null;
        }
    }

    /** Whether a class path (as the target reports it) already holds the agent's jar. */
    public static boolean classPathHasAgentJar(String classPath) {
        if (classPath == null) return false;
        for (String e : classPath.split(File.pathSeparator)) {
            if (e.equals(AGENT_JAR) || e.endsWith(File.separator + AGENT_JAR)) return true;
        }
        return false;
    }
}
