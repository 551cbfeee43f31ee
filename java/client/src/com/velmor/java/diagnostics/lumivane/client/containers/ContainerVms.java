package com.velmor.java.diagnostics.lumivane.client.containers;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;

/**
 * Java VMs in containers: the attach API lists only the VMs whose /tmp is
 * ours, so the VMs in other mount namespaces are found among the processes
 * that map a libjvm.so.
 */
public final class ContainerVms {
    private ContainerVms() {}

    /** One VM: its host pid, its pid inside its container, and what it runs. */
    public static final class Vm {
        public final long pid;
        public final long namespacePid;
        public final String displayName;

        public Vm(long pid, long namespacePid, String displayName) {
            this.pid = pid;
            this.namespacePid = namespacePid;
            this.displayName = displayName;
        }
    }

    /** Launcher options that take the next word as their value. */
    private static final Set<String> WITH_VALUE = Set.of("-cp", "-classpath", "--class-path", "-p", "--module-path",
        "--upgrade-module-path", "--add-modules", "--limit-modules", "--add-reads", "--add-exports", "--add-opens",
        "--patch-module", "--enable-native-access");

    public static List<Vm> list() {
        List<Vm> vms = new ArrayList<>();
        long self = ProcessHandle.current().pid();
        try (DirectoryStream<Path> procs = Files.newDirectoryStream(Path.of("/proc"), p -> p.getFileName().toString().matches("\\d+"))) {
            for (Path proc : procs) {
                long pid = Long.parseLong(proc.getFileName().toString());
                if (pid == self) continue;
                try {
                    ContainerView v = ContainerView.of(pid);
                    if (!v.inContainer() || !mapsJvm(proc)) continue;
                    vms.add(new Vm(pid, v.namespacePid, displayName(commandLine(proc))));
                } catch (IOException | RuntimeException e) {
                    // gone meanwhile, or not ours to read
                }
            }
        } catch (IOException e) {
            return vms;
        }
        return vms;
    }

    private static boolean mapsJvm(Path proc) throws IOException {
        try (var lines = Files.lines(proc.resolve("maps"), StandardCharsets.ISO_8859_1)) {
            return lines.anyMatch(l -> l.endsWith("/libjvm.so"));
        } catch (java.io.UncheckedIOException e) {
            throw e.getCause();
        }
    }

    private static List<String> commandLine(Path proc) throws IOException {
        String all = new String(Files.readAllBytes(proc.resolve("cmdline")), StandardCharsets.UTF_8);
        if (all.endsWith("\0")) all = all.substring(0, all.length() - 1);
        return Arrays.asList(all.split("\0", -1));
    }

    /** What the attach API shows for a VM: its main class or jar and their arguments, without the launcher's options. */
    static String displayName(List<String> argv) {
        int i = 1;
        while (i < argv.size()) {
            String a = argv.get(i);
            if (a.equals("-jar")) return String.join(" ", argv.subList(Math.min(i + 1, argv.size()), argv.size()));
            if (a.equals("-m") || a.equals("--module")) {
                return String.join(" ", argv.subList(Math.min(i + 1, argv.size()), argv.size()));
            }
            if (!a.startsWith("-")) break;
            i += WITH_VALUE.contains(a) ? 2 : 1;
        }
        return i < argv.size() ? String.join(" ", argv.subList(i, argv.size())) : "";
    }
}
