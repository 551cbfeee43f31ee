package com.velmor.java.diagnostics.lumivane.agent.wire;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The client's removal of a killed VM's staging folder: that folder's files only, no link followed. */
class StagingFolderTest {
    static final String ID = "0f4c2a8e-5b6d-4e1f-9a3b-7c8d9e0f1a2b";
    @TempDir Path dir;

    int uid() throws Exception { return (Integer) Files.getAttribute(dir, "unix:uid"); }

    Path folder(String mode) throws Exception {
        Path f = Files.createDirectory(dir.resolve(StagingFolder.name(ID)));
        Files.setPosixFilePermissions(f, PosixFilePermissions.fromString(mode));
        return f;
    }

    @Test
    void removesItsFilesAndItselfButNoLinksTarget() throws Exception {
        Path outside = Files.writeString(dir.resolve("user.hprof"), "the user's");
        Path beside = Files.createDirectory(dir.resolve(StagingFolder.name("another-dump")));
        Files.writeString(beside.resolve(".heap.hprof"), "x");
        Path f = folder("rwx------");
        Files.writeString(f.resolve(".heap.hprof"), "partial");
        Files.writeString(f.resolve(".heap.hprof.p0"), "part");
        Files.createSymbolicLink(f.resolve("link"), outside);
        assertTrue(StagingFolder.remove(dir, ID, uid()));
        assertFalse(Files.exists(f, LinkOption.NOFOLLOW_LINKS));
        assertEquals("the user's", Files.readString(outside));
        assertEquals(List.of(".heap.hprof"), List.of(beside.toFile().list()));
        // Nothing there: nothing left to remove.
        assertTrue(StagingFolder.remove(dir, ID, uid()));
    }

    @Test
    void leavesWhatIsNotOurClosedFolder() throws Exception {
        Path target = Files.createDirectory(dir.resolve("elsewhere"));
        Files.writeString(target.resolve("kept"), "kept");
        Path name = dir.resolve(StagingFolder.name(ID));
        Files.createSymbolicLink(name, target);
        assertFalse(StagingFolder.remove(dir, ID, uid()), "a link");
        assertTrue(Files.isSymbolicLink(name) && Files.exists(target.resolve("kept")));
        Files.delete(name);

        Files.writeString(name, "a file");
        assertFalse(StagingFolder.remove(dir, ID, uid()), "a file");
        Files.delete(name);

        Path open = folder("rwxr-xr-x");
        Files.writeString(open.resolve("f"), "f");
        assertFalse(StagingFolder.remove(dir, ID, uid()), "open to others");
        Files.setPosixFilePermissions(open, PosixFilePermissions.fromString("rwx------"));
        assertFalse(StagingFolder.remove(dir, ID, uid() + 1), "another user's");
        assertTrue(Files.exists(open.resolve("f")));
        // A folder inside is none of ours: it stays, and so does the staging folder.
        Files.createDirectory(open.resolve("sub"));
        assertFalse(StagingFolder.remove(dir, ID, uid()));
        assertTrue(Files.isDirectory(open.resolve("sub")));
    }

    @Test
    void idsNameNothingButOneFolderHere() {
        for (String bad : new String[] {"", "../x", "a/b", "a b", ".", "x".repeat(65), null}) {
            assertFalse(StagingFolder.isId(bad), String.valueOf(bad));
        }
        assertThrows(IllegalArgumentException.class, () -> StagingFolder.name("../x"));
        assertEquals(".lumivane-heapdump-" + ID, StagingFolder.name(ID));
    }
}
