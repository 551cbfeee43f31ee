package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Function;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Verbose GC capture through the VM's Unified Logging: one file output of its
 * own ({@code gc*=info}, decorated with uptime, level and tags, without
 * rotation), added with VM.log and removed again by switching all of its tags
 * off, which makes the VM drop that output alone. The user's own -Xlog
 * outputs are never touched: a file the VM already logs into is refused.
 * After each change the VM's list of outputs is read back, so that a refused
 * output is reported with the VM's own words and never left half-configured.
 */
public final class UnifiedLoggingCapture {
    static final String WHAT = "gc*=info";
    static final String DECORATORS = "uptime,level,tags";

    private static final Pattern OUTPUT = Pattern.compile("^\\s*#(\\d+): (\\S+) (\\S+)");
    private static final Pattern UNSAFE = Pattern.compile("[\\s,\"=]");

    private final Function<String[], Outcome<String>> vmLog;
    private final Path workingDirectory;

    /**
     * @param vmLog the VM.log command, one argument per word
     * @param workingDirectory the VM's working directory, against which the VM resolves relative file names
     */
    public UnifiedLoggingCapture(Function<String[], Outcome<String>> vmLog, Path workingDirectory) {
        this.vmLog = vmLog;
        this.workingDirectory = workingDirectory;
    }

    public static UnifiedLoggingCapture ofPlatform() {
        return new UnifiedLoggingCapture(args -> DiagnosticCommands.run("vmLog", args),
                                         Path.of(System.getProperty("user.dir", "/")));
    }

    /** One output of the VM's list: its number, its name ("stdout", "file=/x/gc.log") and its tags. */
    record Output(int number, String name, String what) {}

    /** Why the VM's logging cannot take the path (a name it cannot parse, a file it already logs into); else the path. */
    public Outcome<String> refusal(String path) {
        if (!Path.of(path).isAbsolute()) return Outcome.failed("the verbose GC file must be an absolute path: " + path);
        if (UNSAFE.matcher(path).find()) {
            return Outcome.failed("the VM's logging cannot take a file name with blanks, commas, quotes or '=': " + path);
        }
        Outcome<List<Output>> before = outputs();
        if (!before.isOk()) return before.map(o -> null);
        Path wanted = Path.of(path).normalize();
        Path real = realPath(wanted);
        for (Output o : before.orThrow()) {
            if (o.name().startsWith("file=") && (file(o).equals(wanted) || realPath(file(o)).equals(real))) {
                return Outcome.failed("the VM already logs into " + path + " (its output #" + o.number() + ": " + o.what()
                                      + "); name another file");
            }
        }
        return Outcome.ok(path);
    }

    private static Path realPath(Path p) {
        try {
            return p.toRealPath();
        } catch (java.io.IOException | RuntimeException e) {
            return p;
        }
    }

    /** Adds our output into a file made for it ({@link VmOutputFile}); answers the file. */
    public Outcome<String> start(String path) {
        Outcome<String> refused = refusal(path);
        if (!refused.isOk()) return refused;
        Outcome<String> answer = vmLog.apply(new String[] {"output=file=" + path, "what=" + WHAT, "decorators=" + DECORATORS,
                                                           "output_options=filecount=0"});
        Outcome<List<Output>> after = outputs();
        Output ours = after.isOk() ? find(after.orThrow(), path) : null;
        if (ours != null && ours.what().contains(WHAT)) return Outcome.ok(path);
        if (ours != null) remove(path);
        String reason = answer.isOk() ? vmWords(answer.orThrow()) : answer.message();
        return Outcome.failed("the VM did not start logging into " + path + ": "
                              + (reason.isEmpty() ? "it does not list the output" : reason));
    }

    /** Removes our output from the VM's logging. */
    public Outcome<String> stop(String path) {
        Outcome<String> answer = remove(path);
        Outcome<List<Output>> after = outputs();
        if (!after.isOk()) return after.map(o -> null);
        if (find(after.orThrow(), path) != null) {
            String reason = answer.isOk() ? vmWords(answer.orThrow()) : answer.message();
            return Outcome.failed("the VM still logs into " + path + (reason.isEmpty() ? "" : ": " + reason));
        }
        return Outcome.ok(path);
    }

    private Outcome<String> remove(String path) { return vmLog.apply(new String[] {"output=file=" + path, "what=all=off"}); }

    Outcome<List<Output>> outputs() {
        Outcome<String> text = vmLog.apply(new String[] {"list"});
        if (!text.isOk()) return text.map(t -> null);
        List<Output> out = new ArrayList<>();
        boolean inOutputs = false;
        for (String line : text.orThrow().split("\n")) {
            if (line.startsWith("Log output configuration:")) inOutputs = true;
            Matcher m = OUTPUT.matcher(line);
            if (inOutputs && m.find()) out.add(new Output(Integer.parseInt(m.group(1)), m.group(2), m.group(3)));
        }
        return Outcome.ok(out);
    }

    private static Output find(List<Output> outputs, String path) {
        for (Output o : outputs) if (o.name().equals("file=" + path)) return o;
        return null;
    }

    private Path file(Output o) {
        String name = o.name().substring("file=".length());
        if (name.length() > 1 && name.startsWith("\"") && name.endsWith("\"")) name = name.substring(1, name.length() - 1);
        return workingDirectory.resolve(name).normalize();
    }

    // The VM's answer without its boilerplate line.
    static String vmWords(String answer) {
        List<String> kept = new ArrayList<>();
        for (String l : answer.split("\n")) {
            String t = l.trim();
            if (!t.isEmpty() && !t.equals("Command executed successfully")) kept.add(t);
        }
        return String.join(" ", kept);
    }
}
