package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerFilesTest;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * First attaches take turns across client processes, on a directory that
 * stands for the VM's root: a second client waits while the first holds the
 * lock, and goes on at once when the first lets go or the VM's attach socket
 * appears; with the socket there nobody locks anything.
 */
class FirstAttachLockTest {
    static final long NS_PID = 4242;
    Path root;
    ContainerView view;

    @BeforeEach
    void setUp() throws IOException {
        root = Files.createTempDirectory("lvattachroot");
        Files.createDirectories(root.resolve("tmp"));
        view = viewOf(root);
    }

    @AfterEach
    void tearDown() throws IOException {
        ContainerFilesTest.delete(root);
    }

    static ContainerView viewOf(Path root) {
        return new ContainerView(1, NS_PID, true, true, false, 0, 0, root);
    }

    Path lockFile() { return root.resolve("tmp/.lumivane_attach" + NS_PID); }

    Path socket() { return root.resolve("tmp/.java_pid" + NS_PID); }

    @Test
    void aRunningListenerNeedsNoLock() throws IOException {
        Files.createFile(socket());
        try (FirstAttachLock l = FirstAttachLock.take(view)) {
            assertFalse(l.held());
            assertFalse(Files.exists(lockFile()));
        }
    }

    @Test
    void theHolderRemovesTheFileWhenItLetsGo() {
        try (FirstAttachLock l = FirstAttachLock.take(view)) {
            assertTrue(l.held());
            assertTrue(Files.exists(lockFile()));
        }
        assertFalse(Files.exists(lockFile()));
    }

    @Test
    void anotherClientWaitsForTheHolderThenHoldsItself() throws Exception {
        Process other;
        long start;
        try (FirstAttachLock l = FirstAttachLock.take(view)) {
            assertTrue(l.held());
            other = otherClient();
            Thread.sleep(700);
            assertTrue(other.isAlive(), "the other client did not wait");
            start = System.nanoTime();
        }
        assertEquals("held", answer(other));
        assertTrue(System.nanoTime() - start < TimeUnit.SECONDS.toNanos(3), "the other client went on late");
    }

    @Test
    void anotherClientGoesOnWithoutTheLockOnceTheSocketIsThere() throws Exception {
        try (FirstAttachLock l = FirstAttachLock.take(view)) {
            Process other = otherClient();
            Thread.sleep(700);
            assertTrue(other.isAlive(), "the other client did not wait");
            Files.createFile(socket());
            assertEquals("not held", answer(other));
            assertTrue(l.held());
        }
    }

    @Test
    void theFileGoesAlsoWhenTheVmsRootIsGoneByThen() throws IOException {
        // The VM exits while the client attaches: its root in /proc goes, the folder stays.
        Path link = Files.createSymbolicLink(Files.createTempDirectory("lvattachlink").resolve("root"), root);
        try (FirstAttachLock l = FirstAttachLock.take(viewOf(link))) {
            assertTrue(l.held());
            assertTrue(Files.exists(lockFile()));
            Files.delete(link);
        }
        assertFalse(Files.exists(lockFile()));
        Files.delete(link.getParent());
    }

    @Test
    void aClientEndedByItsTimeLimitLetsGoFirst() throws Exception {
        Process other = otherClient("halt");
        assertEquals("held", answer(other));
        assertEquals(3, other.exitValue());
        assertFalse(Files.exists(lockFile()), "the lock file of a halted client is left");
    }

    /** A client process that takes the lock for the same VM and says whether it held it. */
    Process otherClient(String... then) throws IOException {
        String java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        // The test runs in a launcher's class loader: the class path is where the two classes came from.
        String classPath = jarOf(OtherClient.class) + File.pathSeparator + jarOf(FirstAttachLock.class);
        List<String> cmd = new ArrayList<>(List.of(java, "-cp", classPath, OtherClient.class.getName(), root.toString()));
        cmd.addAll(List.of(then));
        return new ProcessBuilder(cmd)
            .redirectErrorStream(true).start();
    }

    static String jarOf(Class<?> c) throws IOException {
        try {
            return Path.of(c.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        } catch (URISyntaxException e) {
            throw new IOException(e);
        }
    }

    static String answer(Process p) throws Exception {
        assertTrue(p.waitFor(20, TimeUnit.SECONDS), "the other client did not end");
        return new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
    }

    public static final class OtherClient {
        /** ROOT [halt]: with halt, ends as a time limit ends a client, holding the lock. */
        public static void main(String[] args) {
            try (FirstAttachLock l = FirstAttachLock.take(viewOf(Path.of(args[0])))) {
                System.out.println(l.held() ? "held" : "not held");
                System.out.flush();
                if (args.length > 1 && args[1].equals("halt")) {
                    FirstAttachLock.letGoBeforeHalt();
                    Runtime.getRuntime().halt(Exit.TARGET);
                }
            }
        }
    }
}
