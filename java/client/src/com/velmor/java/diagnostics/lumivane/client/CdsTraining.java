package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.client.attach.Deadline;
import com.velmor.java.diagnostics.lumivane.client.attach.FirstAttachLock;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * The build's training run for the client's class-data archive: the usual
 * command lines against one VM that has the agent, in one process, so that
 * the archive holds every class a short command loads. Output is thrown away.
 * Not a command; the build runs it with -XX:ArchiveClassesAtExit.
 */
public final class CdsTraining {
    private CdsTraining() {}

    public static void main(String[] args) throws IOException {
        if (args.length != 1) throw new IllegalArgumentException("usage: CdsTraining PID");
        String pid = args[0];
        PrintStream none = new PrintStream(OutputStream.nullOutputStream(), true);
        List<List<String>> lines = List.of(
            List.of(pid, "version"), List.of(pid, "threads"), List.of(pid, "threads", "--stacks"),
            List.of(pid, "histogram", "--top", "5"), List.of(pid, "process"),
            List.of("--json", pid, "version"), List.of("--json", pid, "threads"), List.of("--json", pid, "histogram"),
            List.of("--json", pid, "process"), List.of(pid, "counters"), List.of(pid, "dumpopts"), List.of(pid, "gclog", "stop"),
            List.of("list"), List.of(pid, "frobnicate"), List.of(pid, "histogram", "--top", "x"), List.of("--help"),
            List.of("help", "threads"), List.of(pid, "histogram", "--help"));
        firstAttachTurn();
        // What main does before a command, so that its classes are archived too (the training takes seconds).
        Deadline.arm(Deadline.DEFAULT_SECONDS, none);
        for (int round = 0; round < 2; round++) {
            for (List<String> l : lines) LumivaneCommand.run(l.toArray(new String[0]), none, none);
        }
        Deadline.release();
    }

    /** A first attach's turn (the training VM has the agent, so its commands never take one): its classes archived too. */
    private static void firstAttachTurn() throws IOException {
        Path root = Files.createTempDirectory("lumivane-training");
        try {
            Files.createDirectory(root.resolve("tmp"));
            ContainerView self = ContainerView.self();
            try (FirstAttachLock turn = FirstAttachLock.take(new ContainerView(self.pid, self.pid, false, false, false, self.uid,
                                                                               self.gid, root))) {
                if (!turn.held()) throw new IOException("no turn taken in " + root);
            }
        } finally {
            Files.deleteIfExists(root.resolve("tmp"));
            Files.deleteIfExists(root);
        }
    }
}
