package com.velmor.java.diagnostics.lumivane.agent.engines;

import com.velmor.java.diagnostics.lumivane.agent.api.Outcome;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The rules for a file the VM writes for us: what is refused, what is made, and what a racing link can do. */
class VmOutputFileTest {
    @TempDir Path dir;

    @Test
    void refusesWhatIsNotARegularFileOrNothingAndUnsafeFolders() throws Exception {
        Path fifo = dir.resolve("fifo");
        assertEquals(0, new ProcessBuilder("mkfifo", fifo.toString()).start().waitFor());
        Path link = Files.createSymbolicLink(dir.resolve("link"), dir.resolve("target"));
        Path open = Files.createDirectory(dir.resolve("open"));
        Files.setPosixFilePermissions(open, PosixFilePermissions.fromString("rwxrwxrwx"));
        Path sticky = Files.createDirectory(dir.resolve("sticky"));
        assertEquals(0, new ProcessBuilder("chmod", "1777", sticky.toString()).start().waitFor());
        Object[][] cases = {
            {fifo.toString(), "will not write to " + fifo + ": it is a FIFO, not a regular file"},
            {"/dev/null", "will not write to /dev/null: it is a character device, not a regular file"},
            {link.toString(), "will not write to " + link + ": it is a symbolic link, not a regular file"},
            {dir.toString(), "will not write to " + dir + ": it is a directory, not a regular file"},
            {"/", "will not write to /: it is a directory, not a regular file"},
            {dir.resolve("no/such.log").toString(), "no such directory: " + dir.resolve("no")},
            {"relative.log", "the file must be an absolute path: relative.log"},
            {open.resolve("x.log").toString(), "will not write to " + open.resolve("x.log") + ": its folder " + open
                                                + " is writable by others (0777) and not sticky, so the file could be replaced"},
        };
        for (Object[] c : cases) {
            for (boolean staged : new boolean[] {false, true}) {
                Outcome<VmOutputFile> o = staged ? VmOutputFile.staged("the file", (String) c[0]) : VmOutputFile.direct("the file", (String) c[0]);
                assertEquals(c[1], o.message(), c[0] + (staged ? " staged" : " direct"));
            }
        }
        assertTrue(Files.isSymbolicLink(link) && Files.notExists(dir.resolve("target")), "the link was followed");
        assertFalse(Files.isRegularFile(fifo));
        // A sticky folder (as /tmp) is fit: nobody else may remove or replace our entries there.
        assertTrue(VmOutputFile.direct("the file", sticky.resolve("x.log").toString()).isOk());
    }

    @Test
    void aNewFileIsMadeInPlace0600AndAnOldOneIsReplacedWholeAtTheEnd() throws Exception {
        Path fresh = dir.resolve("fresh.log");
        VmOutputFile d = VmOutputFile.direct("the file", fresh.toString()).orThrow();
        assertFalse(d.isStaged());
        assertEquals(fresh, d.vmFile);
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(fresh)));

        Path old = Files.writeString(dir.resolve("old.log"), "old bytes");
        for (boolean direct : new boolean[] {true, false}) {
            VmOutputFile s = (direct ? VmOutputFile.direct("the file", old.toString()) : VmOutputFile.staged("the file", old.toString())).orThrow();
            assertTrue(s.isStaged());
            assertEquals(old.getFileName(), s.vmFile.getFileName());
            assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(s.vmFile.getParent())));
            assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(s.vmFile)));
            Files.writeString(s.vmFile, "new bytes");
            assertEquals("old bytes", Files.readString(old), "the old file changed before the end");
            assertEquals(9L, s.commit().orThrow());
            assertEquals("new bytes", Files.readString(old));
            assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(old)));
            assertFalse(Files.exists(s.vmFile.getParent()), "the private folder stays");
            Files.writeString(old, "old bytes");
        }
        VmOutputFile gone = VmOutputFile.staged("the file", old.toString()).orThrow();
        gone.abandon();
        assertEquals("old bytes", Files.readString(old));
        assertEquals(List.of("fresh.log", "old.log"), names(dir));
    }

    /**
     * A link toggled at the path by another thread while staged files are
     * made, written as the VM writes (following links) and put in place: the
     * victim keeps its bytes, whatever the timing. (A file made in place is
     * guarded by the folder rule instead: nobody else may write there, or the
     * sticky bit keeps our entry ours.)
     */
    @Test
    void aNamedStagingFolderIsANewOneOrNone() throws Exception {
        Path file = dir.resolve("x.hprof");
        VmOutputFile o = VmOutputFile.staged("the dump", file.toString(), ".lumivane-heapdump-a1").orThrow();
        Path folder = dir.resolve(".lumivane-heapdump-a1");
        assertEquals(folder.resolve("x.hprof"), o.vmFile);
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(folder)));
        // A folder, or a link, of that name already there is never taken, nor removed.
        Path link = Files.createSymbolicLink(dir.resolve(".lumivane-heapdump-b2"), dir.resolve("elsewhere"));
        for (String taken : new String[] {".lumivane-heapdump-a1", ".lumivane-heapdump-b2"}) {
            Outcome<VmOutputFile> again = VmOutputFile.staged("the dump", file.toString(), taken);
            assertTrue(again.message().startsWith("cannot create the dump beside " + file + ": "), again.message());
        }
        assertTrue(Files.exists(o.vmFile) && Files.isSymbolicLink(link) && Files.notExists(dir.resolve("elsewhere")));
        o.abandon();
        assertEquals(List.of(".lumivane-heapdump-b2"), names(dir));
    }

    @Test
    void aRacingLinkNeverTurnsAStagedFileOntoAnotherFile() throws Exception {
        Path victim = Files.writeString(dir.resolve("victim"), "victim's bytes");
        Path path = dir.resolve("out.log");
        AtomicBoolean stop = new AtomicBoolean();
        Thread toggler = new Thread(() -> {
            while (!stop.get()) {
                try {
                    Files.deleteIfExists(path);
                    Files.createSymbolicLink(path, victim);
                } catch (Exception raced) {
                    // the commit replaced it first
                }
            }
        });
        toggler.start();
        int written = 0;
        try {
            // At least 300 tries, more while none has gone through: under load the
            // toggler can win many rounds in a row.
            for (int i = 0; i < 300 || (written == 0 && i < 5000); i++) {
                Outcome<VmOutputFile> o = VmOutputFile.staged("the file", path.toString());
                if (!o.isOk()) continue;
                Files.write(o.orThrow().vmFile, "written".getBytes(StandardCharsets.UTF_8));
                if (o.orThrow().commit().isOk()) written++;
            }
        } finally {
            stop.set(true);
            toggler.join();
        }
        assertArrayEquals("victim's bytes".getBytes(StandardCharsets.UTF_8), Files.readAllBytes(victim));
        assertTrue(written > 0, "no staged file was put in place");
    }

    private static List<String> names(Path dir) throws Exception {
        try (var s = Files.list(dir)) {
            return s.map(p -> p.getFileName().toString()).sorted().toList();
        }
    }
}
