package com.velmor.java.diagnostics.lumivane.client;

import com.velmor.java.diagnostics.lumivane.client.output.OutputFile;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.GroupPrincipal;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Files the client writes (trace --out): only a new file or a regular one,
 * written beside it and put in its place whole.
 */
class OutputFileTest {
    @TempDir Path dir;

    static final byte[] DATA = "trace data".getBytes(StandardCharsets.US_ASCII);

    static int sh(String... cmd) throws Exception {
        return new ProcessBuilder(cmd).inheritIO().start().waitFor();
    }

    /** Makes a thing of the given kind at p; false when this machine cannot (a device node needs root). */
    static boolean make(String kind, Path p) throws Exception {
        switch (kind) {
            case "directory": Files.createDirectory(p); return true;
            case "FIFO": return sh("mkfifo", p.toString()) == 0;
            case "character device": return sh("mknod", p.toString(), "c", "1", "3") == 0;
            case "socket":
                try (ServerSocketChannel s = ServerSocketChannel.open(StandardProtocolFamily.UNIX)) {
                    s.bind(UnixDomainSocketAddress.of(p));
                }
                return true;
            case "symbolic link": {
                Path real = Files.write(p.resolveSibling("real"), "keep".getBytes(StandardCharsets.US_ASCII));
                Files.createSymbolicLink(p, real);
                return true;
            }
            case "dangling symbolic link": Files.createSymbolicLink(p, p.resolveSibling("nothing-yet")); return true;
            default: throw new AssertionError(kind);
        }
    }

    static String typeOf(Path p) throws IOException {
        if (Files.isSymbolicLink(p)) return "link to " + Files.readSymbolicLink(p).getFileName();
        int mode = (Integer) Files.getAttribute(p, "unix:mode", LinkOption.NOFOLLOW_LINKS);
        return Integer.toOctalString(mode & 0170000);
    }

    /** What the user sees: trace --out on such a path exits 2 before anything is attached, and the path is left as it was. */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"directory, a directory", "FIFO, a FIFO", "character device, a character device", "socket, a socket",
                "symbolic link, a symbolic link", "dangling symbolic link, a symbolic link"})
    void traceRefusesAPathThatIsNotARegularFile(String kind, String said) throws Exception {
        Path p = dir.resolve("out");
        assumeTrue(make(kind, p), "cannot make a " + kind + " here");
        String before = typeOf(p);
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        int exit = CommandLineTest.run(out, err, "12", "trace", "--seconds", "1", "--out", p.toString());
        assertEquals("lumivane: will not write to " + p + ": it is " + said + ", not a regular file\n",
                     err.toString(StandardCharsets.UTF_8));
        assertEquals(2, exit);
        assertEquals("", out.toString(StandardCharsets.UTF_8));
        assertEquals(before, typeOf(p));
        if (kind.equals("symbolic link")) assertEquals("keep", Files.readString(dir.resolve("real")));
        assertTrue(Files.notExists(dir.resolve("nothing-yet"), LinkOption.NOFOLLOW_LINKS), "link target created");
        assertEquals(kind.equals("symbolic link") ? 2 : 1, entries(dir).size(), "something left in " + dir);
    }

    @Test
    void rootAndMissingDirectoriesAreRefusedByName() {
        for (String[] c : new String[][] {
                {"/", "lumivane: will not write to /: it is a directory, not a regular file"},
                {dir.resolve("no/such/file").toString(), "lumivane: no such directory: " + dir.resolve("no/such")},
                {dir.resolve("n".repeat(256)).toString(), "lumivane: cannot write " + dir.resolve("n".repeat(256))
                                                           + ": File name too long"}}) {
            ByteArrayOutputStream err = new ByteArrayOutputStream();
            assertEquals(2, CommandLineTest.run(new ByteArrayOutputStream(), err, "12", "trace", "--seconds", "1", "--out", c[0]), c[0]);
            assertEquals(c[1] + "\n", err.toString(StandardCharsets.UTF_8));
        }
    }

    static List<Path> entries(Path d) throws IOException {
        try (Stream<Path> s = Files.list(d)) {
            return s.sorted().toList();
        }
    }

    @ParameterizedTest(name = "mode {0}")
    @ValueSource(strings = {"rw-rw-r--", "rw-r-----", "rw-------", "rwxr-xr-x", "r--r--r--"})
    void aReplacedRegularFileKeepsItsMode(String mode) throws Exception {
        Path p = Files.write(dir.resolve("trace.bin"), "old content, longer than the new".getBytes(StandardCharsets.US_ASCII));
        Files.setPosixFilePermissions(p, PosixFilePermissions.fromString(mode));
        OutputFile.of(p).write(os -> os.write(DATA));
        assertArrayEquals(DATA, Files.readAllBytes(p));
        assertEquals(mode, PosixFilePermissions.toString(Files.getPosixFilePermissions(p)));
        assertEquals(List.of(p), entries(dir));
    }

    @Test
    void aReplacedFileKeepsItsOwnerAndGroupWhereTheUserMayGiveThem() throws Exception {
        assumeTrue("root".equals(System.getProperty("user.name")), "only root may give a file to another user");
        UserPrincipalLookupService users = dir.getFileSystem().getUserPrincipalLookupService();
        UserPrincipal nobody = users.lookupPrincipalByName("nobody");
        GroupPrincipal group = users.lookupPrincipalByGroupName("nogroup");
        Path p = Files.write(dir.resolve("trace.bin"), new byte[] {1});
        PosixFileAttributeView view = Files.getFileAttributeView(p, PosixFileAttributeView.class);
        view.setOwner(nobody);
        view.setGroup(group);
        OutputFile.of(p).write(os -> os.write(DATA));
        assertEquals(nobody, Files.getOwner(p));
        assertEquals(group, Files.readAttributes(p, java.nio.file.attribute.PosixFileAttributes.class).group());
    }

    @Test
    void aNewFileIsReadableByItsOwnerOnly() throws Exception {
        Path p = dir.resolve("new.bin");
        OutputFile.of(p).write(os -> os.write(DATA));
        assertArrayEquals(DATA, Files.readAllBytes(p));
        assertEquals("rw-------", PosixFilePermissions.toString(Files.getPosixFilePermissions(p)));
    }

    @ParameterizedTest(name = "{0} characters")
    @ValueSource(ints = {250, 255})
    void namesUpToTheFileSystemsLimitWork(int length) throws Exception {
        Path p = dir.resolve("t".repeat(length));
        OutputFile.of(p).write(os -> os.write(DATA));
        assertArrayEquals(DATA, Files.readAllBytes(p));
        assertEquals(List.of(p), entries(dir));
    }

    @Test
    void aFailedWriteLeavesTheOldFileAndNoTemporaryFile() throws Exception {
        Path p = Files.write(dir.resolve("trace.bin"), "old".getBytes(StandardCharsets.US_ASCII));
        Object inode = Files.readAttributes(p, java.nio.file.attribute.BasicFileAttributes.class).fileKey();
        IOException e = assertThrows(IOException.class, () -> OutputFile.of(p).write(os -> {
            os.write(DATA);
            throw new IOException("disk full");
        }));
        assertEquals("disk full", e.getMessage());
        assertEquals("old", Files.readString(p));
        assertEquals(inode, Files.readAttributes(p, java.nio.file.attribute.BasicFileAttributes.class).fileKey());
        assertEquals(List.of(p), entries(dir));
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"FIFO", "directory", "dangling symbolic link"})
    void somethingThatIsNotARegularFileAppearingWhileWritingIsLeftAlone(String kind) throws Exception {
        Path p = dir.resolve("trace.bin");
        OutputFile file = OutputFile.of(p);
        IOException e = assertThrows(IOException.class, () -> file.write(os -> {
            os.write(DATA);
            try {
                assertTrue(make(kind, p));
            } catch (Exception x) {
                throw new IOException(x);
            }
        }));
        assertEquals(p + " is " + (kind.startsWith("dangling") ? "a symbolic link" : "a " + kind)
                     + " now, not a regular file", e.getMessage());
        assertEquals(kind.equals("directory") ? "40000" : kind.equals("FIFO") ? "10000" : "link to nothing-yet", typeOf(p));
        assertEquals(List.of(p), entries(dir));
    }
}
