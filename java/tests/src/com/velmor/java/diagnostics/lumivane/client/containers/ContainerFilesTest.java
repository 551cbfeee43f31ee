package com.velmor.java.diagnostics.lumivane.client.containers;

import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.installation.Installation;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Copies into a container's file system, on a directory that stands for the
 * container's root: links planted there never lead out of it, copies are
 * made once and never written over, and clean removes ours only.
 */
public class ContainerFilesTest {
    Path root;
    Path outside;
    List<Path> files;
    ContainerView view;

    @BeforeEach
    void setUp() throws IOException {
        root = Files.createTempDirectory("lvroot");
        outside = Files.createTempDirectory("lvoutside");
        Path src = Files.createTempDirectory("lvsrc");
        files = List.of(Files.writeString(src.resolve(Installation.LIB), "library bytes"),
                        Files.writeString(src.resolve(Installation.AGENT_JAR), "agent jar bytes"),
                        Files.writeString(src.resolve(Installation.LOADER_JAR), "loader jar bytes"));
        Files.createDirectories(root.resolve("tmp"));
        ContainerView self = ContainerView.self();
        // The client's own process for the mount table, the directory above as its root.
        view = new ContainerView(self.pid, 1, true, true, false, self.uid, self.gid, root);
    }

    @AfterEach
    void tearDown() throws IOException {
        for (Path p : List.of(root, outside, files.get(0).getParent())) delete(p);
    }

    public static void delete(Path p) throws IOException {
        if (!Files.exists(p, LinkOption.NOFOLLOW_LINKS)) return;
        try (Stream<Path> s = Files.walk(p)) {
            for (Path q : s.sorted(Comparator.reverseOrder()).toList()) Files.delete(q);
        }
    }

    ContainerFiles stage(String tmp) { return ContainerFiles.stage(view, tmp, files, view.uid); }

    @Test
    void copiesOnceIntoAPrivateDirectoryAndReusesThem() throws IOException {
        ContainerFiles first = stage(null);
        String name = ContainerFiles.directoryName(files);
        assertTrue(name.matches("\\.lumivane-1\\.0-[0-9a-f]{12}"), name);
        assertEquals("/tmp/" + name, first.directory);
        assertEquals("/tmp/" + name + "/" + Installation.LIB, first.path(Installation.LIB));
        assertFalse(first.reused);
        Path dir = root.resolve("tmp").resolve(name);
        assertEquals("rwx------", mode(dir));
        assertEquals("rwx------", mode(dir.resolve(Installation.LIB)));
        assertEquals("rw-------", mode(dir.resolve(Installation.AGENT_JAR)));
        for (Path f : files) assertEquals(Files.readString(f), Files.readString(dir.resolve(f.getFileName())));
        Object key = Files.readAttributes(dir.resolve(Installation.LIB), java.nio.file.attribute.BasicFileAttributes.class).fileKey();

        ContainerFiles second = stage(null);
        assertTrue(second.reused);
        assertEquals(key, Files.readAttributes(dir.resolve(Installation.LIB), java.nio.file.attribute.BasicFileAttributes.class).fileKey());
        try (Stream<Path> s = Files.list(dir)) {
            assertEquals(3, s.count(), "no half-written file left");
        }

        // Another build goes into another directory; the first stays as it was.
        Files.writeString(files.get(0), "another build");
        ContainerFiles other = stage(null);
        assertFalse(other.directory.equals(first.directory));
        assertEquals("library bytes", Files.readString(dir.resolve(Installation.LIB)));
    }

    @Test
    void linksPlantedInTheContainerStayInsideIt() throws IOException {
        // /tmp -> /elsewhere (absolute, meant for the container's root), /elsewhere/up -> ../../.. (above the root)
        delete(root.resolve("tmp"));
        Files.createDirectories(root.resolve("elsewhere"));
        Files.createSymbolicLink(root.resolve("tmp"), Path.of("/elsewhere"));
        Files.createSymbolicLink(root.resolve("elsewhere/up"), Path.of("../../.."));
        Files.createSymbolicLink(root.resolve("loop"), Path.of("/loop"));
        Files.createSymbolicLink(root.resolve("out"), outside);
        assertEquals("/elsewhere", InRootPath.resolve(root, "/tmp"));
        assertEquals("/", InRootPath.resolve(root, "/tmp/up"));
        assertEquals("/elsewhere", InRootPath.resolve(root, "/tmp/up/tmp/../elsewhere/./"));
        assertThrows(FileSystemException.class, () -> InRootPath.resolve(root, "/loop"));
        // A link to a host path names that path inside the container, where it does not exist.
        assertThrows(java.nio.file.NoSuchFileException.class, () -> InRootPath.resolve(root, "/out"));

        // A socket the VM names is reached the same way.
        assertEquals(root.resolve("elsewhere/.lumivane_pid1/channel"),
                     ContainerFiles.socketInContainer(view, "/tmp/.lumivane_pid1/channel"));
        assertEquals(null, ContainerFiles.socketInContainer(view, "/out/.lumivane_pid1/channel"));

        ContainerFiles staged = stage("/tmp");
        assertEquals("/elsewhere/" + ContainerFiles.directoryName(files), staged.directory);
        assertTrue(Files.isDirectory(root.resolve("elsewhere").resolve(ContainerFiles.directoryName(files))));
        CliException e = assertThrows(CliException.class, () -> stage("/out"));
        assertEquals(Exit.TARGET, e.exitCode);
        assertTrue(e.getMessage().startsWith("/out in the container of VM " + view.pid + " does not exist: "), e.getMessage());
        try (Stream<Path> s = Files.list(outside)) {
            assertEquals(0, s.count(), "something was made outside the container");
        }
    }

    @Test
    void aDirectoryOfOursThatOthersMayEnterOrAFileInTheWayIsRefused() throws IOException {
        String name = ContainerFiles.directoryName(files);
        Path dir = Files.createDirectory(root.resolve("tmp").resolve(name));
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
        CliException open = assertThrows(CliException.class, () -> stage(null));
        assertTrue(open.getMessage().contains("is open to others (rwxr-xr-x)"), open.getMessage());

        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwx------"));
        Files.writeString(dir.resolve(Installation.LIB), "something else entirely");
        CliException other = assertThrows(CliException.class, () -> stage(null));
        assertTrue(other.getMessage().contains(Installation.LIB + ": is there but is not this build's copy"), other.getMessage());
        assertEquals("something else entirely", Files.readString(dir.resolve(Installation.LIB)), "written over");
    }

    @Test
    void cleanRemovesOurDirectoriesOnly() throws IOException {
        ContainerFiles staged = stage(null);
        Path tmp = root.resolve("tmp");
        Path lookAlike = Files.createDirectory(tmp.resolve(".lumivane-1.0-0123456789ab"));
        Files.writeString(lookAlike.resolve("data"), "someone's");
        Files.createDirectory(tmp.resolve(".lumivane-not-ours"));
        Files.writeString(tmp.resolve("app.log"), "the application's");

        ContainerFiles.Cleaned c = ContainerFiles.clean(view, null, view.uid);
        Map<String, String> expected = new java.util.HashMap<>();
        expected.put("/tmp/.lumivane-1.0-0123456789ab", "holds data, which lumivane did not put there");
        expected.put(staged.directory, null);
        assertEquals(expected, c.outcomes);
        assertFalse(Files.exists(tmp.resolve(Path.of(staged.directory).getFileName())));
        assertTrue(Files.exists(lookAlike.resolve("data")) && Files.exists(tmp.resolve(".lumivane-not-ours"))
                   && Files.exists(tmp.resolve("app.log")));
        assertTrue(ContainerFiles.clean(view, "/nowhere", view.uid).outcomes.isEmpty());
    }

    @Test
    void aContainerThatExitedMeanwhileSaysSo() throws Exception {
        Process p = new ProcessBuilder("sleep", "30").start();
        ContainerView live = ContainerView.of(p.pid());
        ContainerView gone = new ContainerView(live.pid, 1, true, true, false, live.uid, live.gid, live.root);
        p.destroyForcibly().waitFor();
        CliException e = assertThrows(CliException.class, () -> ContainerFiles.stage(gone, null, files, gone.uid));
        assertEquals("the process " + gone.pid + " has exited (or its container has stopped)", e.getMessage());
        e = assertThrows(CliException.class, () -> ContainerFiles.clean(gone, null, gone.uid));
        assertEquals("the process " + gone.pid + " has exited (or its container has stopped)", e.getMessage());
    }

    static String mode(Path p) throws IOException {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(p, LinkOption.NOFOLLOW_LINKS));
    }
}
