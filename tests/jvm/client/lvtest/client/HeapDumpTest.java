package lvtest.client;

import java.io.DataInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import java.util.Set;
import lvtest.JvmRun;

/**
 * heapdump on a standard VM, attached and with -agentpath: an HPROF file
 * whose header and every record parse, holding the fixture's class, 0600,
 * and nothing of ours left beside it; an existing regular file replaced;
 * a symbolic link, a directory and a FIFO refused before the VM is asked,
 * a read-only folder with its reason and no file.
 */
public final class HeapDumpTest {
    static final String HEADER = "JAVA PROFILE 1.0.2";
    static final Set<Integer> TAGS = Set.of(0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x1C, 0x2C);

    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path dir = Files.createTempDirectory("lv-heapdump-");
        try {
            try (Child c = Child.plain(IncidentTest.APP)) {
                check(c.pidText(), dir.resolve("attached"));
                c.quit();
            }
            try (Child c = Child.withAgent(IncidentTest.APP)) {
                check(c.pidText(), dir.resolve("agentpath"));
                c.quit();
            }
        } finally {
            JvmRun.deleteTree(dir);
        }
        System.out.println("heap dumps: ok");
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

        // A folder the VM may not write to (root may write anywhere: then there is nothing to see).
        Path ro = Files.createDirectory(dir.resolve("read-only"));
        Files.setPosixFilePermissions(ro, PosixFilePermissions.fromString("r-xr-xr-x"));
        if (!Files.isWritable(ro)) {
            JvmRun.Result f = Client.run(pid, "heapdump", ro.resolve("x.hprof").toString());
            f.assertExit(1);
            f.check(f.err.contains("cannot create the heap dump beside " + ro.resolve("x.hprof") + ": ") && f.err.contains("ermission denied"), "no reason");
            f.check(listing(ro).isEmpty(), "left in the read-only folder: " + listing(ro));
        }
        Files.setPosixFilePermissions(ro, PosixFilePermissions.fromString("rwxr-xr-x"));
    }

    static List<String> listing(Path dir) throws IOException {
        try (var s = Files.list(dir)) {
            return s.map(p -> p.getFileName().toString()).filter(n -> !n.equals("read-only")).sorted().toList();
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
