package lvtest.client;

import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * heapdump on a standard VM, attached and with -agentpath: an HPROF file
 * whose header and every record parse, holding the fixture's class, 0600,
 * and nothing of ours left beside it; an existing regular file replaced;
 * a symbolic link, a directory and a FIFO refused before the VM is asked.
 * A folder the VM may not write to (a read-only mount, as root too) and one
 * that runs out of room under the VM (the VM's own refusal) answer with the
 * reason and leave nothing. A dump cut short, by SIGKILL or System.exit of
 * the VM or by Ctrl-C of the client, leaves nothing of ours, and nothing else
 * is touched.
 */
public final class HeapDumpTest {
    static final String HEADER = "JAVA PROFILE 1.0.2";
    static final Set<Integer> TAGS = Set.of(0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x1C, 0x2C);
    /** A VM whose dump takes a while: about 1 GiB of live arrays (about 1.1 GiB of HPROF). */
    static final String BIG = "lvtest.client.BigHeapApp";
    static final String BIG_HEAP = "-Xmx1600m";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        new JvmRun.Cases()
            .add("attached", () -> dumps(Child.plain(IncidentTest.APP)))
            .add("agentpath", () -> dumps(Child.withAgent(IncidentTest.APP)))
            .add("unwritable_folders", HeapDumpTest::unwritableFolders)
            .add("vm_killed", () -> cutShort(Cut.VM_KILLED))
            .add("vm_exits", () -> cutShort(Cut.VM_EXITS))
            .add("client_interrupted", () -> cutShort(Cut.CLIENT_INTERRUPTED))
            .run();
    }

    static void dumps(Child started) throws Exception {
        Path dir = Files.createTempDirectory("lv-heapdump-");
        try (Child c = started) {
            check(c.pidText(), dir);
            c.quit();
        } finally {
            JvmRun.deleteTree(dir);
        }
    }

    static void check(String pid, Path dir) throws Exception {
        Files.createDirectories(dir);
        Path file = dir.resolve("live.hprof");
        JvmRun.Result r = Client.ok(pid, "heapdump", file.toString());
        List<String> lines = r.outLines();
        r.check(lines.get(0).matches("heap dump of VM " + pid + ": " + java.util.regex.Pattern.quote(file.toString())
                                     + ", [0-9.]+ [KMG]iB in [0-9.]+ s, live objects \\(after a full collection\\)"),
                "answer " + lines);
        r.check(lines.get(1).equals("source: the VM's HotSpotDiagnosticMXBean (dumpHeap)"), "source " + lines.get(1));
        r.check(parses(file).contains("lvtest/client/IncidentApp$Allocated"), "the fixture's class is not in the dump");
        r.check(PosixFilePermissions.toString(Files.getPosixFilePermissions(file)).equals("rw-------"), "not 0600");
        r.check(listing(dir).equals(List.of("live.hprof")), "left beside the dump: " + listing(dir));

        // An existing regular file is replaced, with all objects this time.
        Files.writeString(file, "old");
        Map<String, Object> doc = Json.object(Json.parse(Client.ok(pid, "heapdump", file.toString(), "--all", "--json").out));
        r.check(Boolean.FALSE.equals(doc.get("live")) && Json.number(doc.get("bytes")) == Files.size(file)
                && "HOTSPOT_DIAGNOSTIC_MXBEAN".equals(doc.get("source")), "--all --json " + doc);
        parses(file);

        // Refusals, before anything is asked of the VM.
        Path target = dir.resolve("target.hprof");
        Path link = Files.createSymbolicLink(dir.resolve("link.hprof"), target);
        Client.fails(2, "refusing " + link + ": it is a symbolic link, and the target VM opens the file itself;"
                     + " name the file it points to", pid, "heapdump", link.toString());
        r.check(!Files.exists(target), "the link's target was written");
        Client.fails(2, "will not write to " + dir + ": it is a directory", pid, "heapdump", dir.toString());
        Path fifo = dir.resolve("fifo.hprof");
        JvmRun.check(new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor() == 0, "mkfifo");
        Client.fails(2, "will not write to " + fifo + ": it is not a regular file", pid, "heapdump", fifo.toString());
        Client.fails(2, "no such directory: " + dir.resolve("none"), pid, "heapdump", dir.resolve("none/x.hprof").toString());

    }

    /**
     * Folders the VM cannot write in, each answered with the reason and left
     * empty. As root (who may write anywhere) the VM runs in a mount namespace
     * of its own with a tmpfs there, and the client beside it (nsenter): read
     * only, where not even the staging folder can be made, and one without a
     * free inode after the staging folder and its file, where the VM's own
     * dumpHeap fails (the room check sees bytes to spare, so the VM is asked).
     * A folder that fills up during the dump is not made here: the room check
     * refuses a folder without room for the whole dump before the VM writes,
     * so only another writer filling it meanwhile gets there, by the same path
     * as the second row. Without root, a folder of mode 0555.
     */
    static void unwritableFolders() throws Exception {
        Path dir = Files.createTempDirectory("lv-heapdump-ro-");
        try {
            if (!Container.canRun()) {
                Path ro = Files.createDirectory(dir.resolve("read-only"));
                Files.setPosixFilePermissions(ro, PosixFilePermissions.fromString("r-xr-xr-x"));
                try (Child c = Child.plain(IncidentTest.APP)) {
                    JvmRun.Result f = Client.run(c.pidText(), "heapdump", ro.resolve("x.hprof").toString());
                    f.assertExit(1);
                    f.check(f.errLines().contains("lumivane: cannot create the heap dump beside " + ro.resolve("x.hprof")
                                                  + ": Permission denied"), "no reason");
                    f.check(listing(ro).isEmpty(), "left in the read-only folder: " + listing(ro));
                    c.quit();
                }
                System.out.println("not root: a folder of mode 0555 only, no mount namespace");
                return;
            }
            Path mount = Files.createDirectory(dir.resolve("mount"));
            Path file = mount.resolve("x.hprof");
            String[][] rows = {
                {"ro,size=1m", "lumivane: cannot create the heap dump beside " + file + ": Read-only file system"},
                {"size=4g,nr_inodes=3", "lumivane: the VM could not write the heap dump: No space left on device ("},
            };
            for (String[] row : rows) {
                try (Child c = Child.through(List.of("unshare", "--mount", "--propagation", "private", "sh", "-c",
                                                     "mount -t tmpfs -o " + row[0] + " lvdump " + mount + " && exec \"$@\"", "sh"),
                                             IncidentTest.APP)) {
                    JvmRun.Result f = JfrDiskRoomTest.client(c, c.pidText(), "heapdump", file.toString());
                    f.assertExit(1);
                    f.check(f.errLines().stream().anyMatch(l -> l.startsWith(row[1])), row[0] + ": no reason " + row[1]);
                    Path seen = c.root().resolve(mount.toString().substring(1));
                    f.check(listing(seen).isEmpty(), row[0] + ": left in the folder: " + listing(seen));
                    JvmRun.check("?".equals(c.ask("ping")), row[0] + ": the VM does not answer");
                    c.quit();
                }
            }
        } finally {
            JvmRun.deleteTree(dir);
        }
    }

    /** How a dump is cut short once the VM writes it. */
    enum Cut { VM_KILLED, VM_EXITS, CLIENT_INTERRUPTED }

    /**
     * A dump of about 1 GiB cut short when its staging folder holds 64 MiB:
     * nothing of ours is left (a killed VM's folder is removed by the client,
     * which named it), the folder of another dump beside it is not touched,
     * and the client says what happened. A VM that exits by System.exit does
     * so only once the VM operation writing the dump lets its threads run
     * again: on 17 the whole dump is written by then, on 25 the part files are
     * still being merged. Either the dump is abandoned then, or, should it be
     * put in place before the exit begins, it is whole and the client says so.
     */
    static void cutShort(Cut how) throws Exception {
        Path dir = Files.createTempDirectory("lv-heapdump-cut-");
        // Another dump's staging folder as far as anyone can tell: the client must leave it alone.
        Path other = Files.createDirectory(dir.resolve(".lumivane-heapdump-" + java.util.UUID.randomUUID()),
                                           PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        Files.writeString(other.resolve(".heap.hprof"), "another dump");
        Path file = dir.resolve("big.hprof");
        try (Child c = Child.plain(BIG, BIG_HEAP)) {
            String pid = c.pidText();
            Process client = Client.startReading(pid, "heapdump", file.toString());
            JvmRun.StreamCollector said = new JvmRun.StreamCollector(client.getInputStream());
            said.start();
            try {
                awaitWriting(dir, other, client, said);
                switch (how) {
                    case VM_KILLED -> ErrorsTest.signal("KILL", c.pid);
                    // On 25 the VM logs on its standard output that the merge of its part files broke off.
                    case VM_EXITS -> JvmRun.check(c.askToEnd("exit").stream().allMatch(l -> l.contains("[heapdump]")),
                                                  "the VM answered exit:\n" + c.err());
                    case CLIENT_INTERRUPTED -> ErrorsTest.signal("INT", client.pid());
                }
                JvmRun.check(client.waitFor(120, TimeUnit.SECONDS), "the client did not end:\n" + said.text());
            } finally {
                if (client.isAlive()) client.destroyForcibly();
            }
            client.waitFor();
            String out = said.text();
            List<String> lines = List.of(out.split("\n"));
            int exit = client.exitValue();
            boolean placed = false;
            switch (how) {
                case VM_KILLED -> JvmRun.check(exit == 3 && lines.contains("lumivane: the VM " + pid + " exited while lumivane was"
                                               + " talking to it, during the heap dump: nothing was written to " + file),
                                               "exit " + exit + ":\n" + out);
                case VM_EXITS -> {
                    placed = Files.exists(file, LinkOption.NOFOLLOW_LINKS);
                    String end = placed ? "just after it put the heap dump in place at " + file
                                        : "during the heap dump: nothing was written to " + file;
                    // A dump put in place may also have had its answer out before the channel closed.
                    boolean answered = placed && exit == 0 && lines.stream().anyMatch(l -> l.startsWith("heap dump of VM " + pid + ": " + file));
                    JvmRun.check(answered || exit == 3 && lines.contains("lumivane: the VM " + pid + " exited while lumivane was talking to it, "
                                                                         + end), "exit " + exit + ":\n" + out);
                    if (placed) parses(file);
                    System.out.println("System.exit during the dump: " + (placed ? "the dump was whole and put in place" : "abandoned")
                                       + ", the client's exit " + exit);
                }
                case CLIENT_INTERRUPTED -> {
                    // 128 + SIGINT, as the client's VM ends on it.
                    JvmRun.check(exit == 130 && lines.contains("lumivane: interrupted; the heap dump of VM " + pid
                                                               + " was abandoned: nothing was written to " + file),
                                 "exit " + exit + ":\n" + out);
                    // The VM goes on to the end of its dump, then drops it: its client went away.
                    List<String> answer = c.askUntil("ping", "?");
                    JvmRun.check(answer.subList(0, answer.size() - 1).stream().allMatch(l -> l.contains("[heapdump]")),
                                 "the VM's output: " + answer);
                    awaitOnly(dir, other, 60);
                    JvmRun.Result again = Client.ok(pid, "heapdump", file.toString());
                    again.check(parses(file).contains("lvtest/client/BigHeapApp"), "the next dump");
                    Files.delete(file);
                    c.quit();
                }
            }
            if (placed) Files.delete(file);
            awaitOnly(dir, other, 5);
            JvmRun.check(listing(dir).equals(List.of(other.getFileName().toString()))
                         && listing(other).equals(List.of(".heap.hprof"))
                         && Files.readString(other.resolve(".heap.hprof")).equals("another dump"),
                         "left: " + listing(dir) + ", beside: " + listing(other));
        } finally {
            JvmRun.deleteTree(dir);
        }
    }

    /** Until a staging folder other than {@code other} holds 64 MiB of dump. */
    static void awaitWriting(Path dir, Path other, Process client, JvmRun.StreamCollector said) throws Exception {
        long end = System.nanoTime() + 120_000_000_000L;
        while (System.nanoTime() < end) {
            JvmRun.check(client.isAlive(), "the client ended before the dump was under way:\n" + said.text());
            long bytes = 0;
            try (var s = Files.list(dir)) {
                for (Path f : s.filter(p -> !p.equals(other) && p.getFileName().toString().startsWith(".lumivane-")).toList()) {
                    try (var in = Files.list(f)) {
                        for (Path g : in.toList()) bytes += Files.size(g);
                    } catch (IOException gone) {
                        // the folder or a part file went meanwhile
                    }
                }
            }
            if (bytes >= 64L << 20) return;
            Thread.sleep(5);
        }
        throw new AssertionError("the dump did not get under way:\n" + said.text());
    }

    /** Until nothing but {@code other} is in the folder, within the seconds. */
    static void awaitOnly(Path dir, Path other, int seconds) throws Exception {
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        List<String> only = List.of(other.getFileName().toString());
        while (!listing(dir).equals(only) && System.nanoTime() < end) Thread.sleep(50);
    }

    static List<String> listing(Path dir) throws IOException {
        try (var s = Files.list(dir)) {
            return s.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }

    /**
     * Reads the HPROF header and walks every top-level record to the end of
     * the file, each of a known tag and within the file; answers the texts of
     * its STRING records.
     */
    static Set<String> parses(Path file) throws IOException {
        Set<String> strings = new java.util.HashSet<>();
        long size = Files.size(file);
        try (InputStream raw = new java.io.BufferedInputStream(Files.newInputStream(file), 1 << 16);
             DataInputStream in = new DataInputStream(raw)) {
            byte[] head = new byte[HEADER.length() + 1];
            in.readFully(head);
            JvmRun.check(new String(head, 0, HEADER.length(), StandardCharsets.US_ASCII).equals(HEADER) && head[HEADER.length()] == 0,
                         "no HPROF header in " + file);
            int idSize = in.readInt();
            JvmRun.check(idSize == 4 || idSize == 8, "identifier size " + idSize);
            in.readLong();
            long at = head.length + 12;
            int records = 0;
            while (at < size) {
                int tag = in.readUnsignedByte();
                in.readInt();
                long length = in.readInt() & 0xffffffffL;
                JvmRun.check(TAGS.contains(tag), "unknown record tag " + tag + " at " + at);
                JvmRun.check(at + 9 + length <= size, "record at " + at + " runs past the end");
                if (tag == 0x01) {
                    in.skipNBytes(idSize);
                    byte[] text = new byte[(int) length - idSize];
                    in.readFully(text);
                    strings.add(new String(text, StandardCharsets.UTF_8));
                } else {
                    in.skipNBytes(length);
                }
                at += 9 + length;
                records++;
            }
            JvmRun.check(at == size && records > 2, records + " records ending at " + at + " of " + size);
        }
        return strings;
    }
}
