package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Set;

/**
 * Lumivane clients' first attaches to one VM, one at a time. While a VM's
 * attach listener is not running, the attach API starts it with a SIGQUIT;
 * a client whose SIGQUIT arrives just after another client's started the
 * listener makes the VM print a full thread dump on its standard output
 * instead. So while one client starts the listener, the others wait for this
 * lock, or for the listener's socket, and then find the listener running.
 *
 * The lock is a file beside the VM's attach socket, removed by the client
 * that held it, also when the VM is gone by then (through the folder opened
 * while it was there: the VM's root in /proc goes with it) or when the
 * client ends at a time limit. Where it cannot be had (a file of another user, or held
 * longer than {@value #WAIT_MS} ms) the attach goes on without it, as other
 * tools' attaches do.
 */
public final class FirstAttachLock implements AutoCloseable {
    static final long WAIT_MS = 10_000;
    /** The first look again after 10 ms, later ones less often: waiting clients cost the machine little. */
    private static final long FIRST_POLL_MS = 10;
    private static final long LAST_POLL_MS = 200;
    private static final FirstAttachLock NONE = new FirstAttachLock(null, null, null, null);
    /** The lock this client holds, for a time limit that ends the process (null: none). */
    private static volatile FirstAttachLock held;
    private static final Set<OpenOption> OPEN =
        Set.of(StandardOpenOption.CREATE, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);

    private final FileChannel channel;
    private final FileLock lock;
    private final Path file;
    /** The folder of the file, open while the lock is held (null where the platform has no such handle). */
    private final SecureDirectoryStream<Path> folder;
    private boolean released;

    private FirstAttachLock(FileChannel channel, FileLock lock, Path file, SecureDirectoryStream<Path> folder) {
        this.channel = channel;
        this.lock = lock;
        this.file = file;
        this.folder = folder;
    }

    /** The lock for attaching to the VM, or none when its listener runs already (or the lock cannot be had). */
    public static FirstAttachLock take(ContainerView vm) {
        Path socket = vm.hostPath("/tmp/.java_pid" + vm.namespacePid);
        Path file = vm.hostPath("/tmp/.lumivane_attach" + vm.namespacePid);
        long end = System.nanoTime() + WAIT_MS * 1_000_000L;
        long poll = FIRST_POLL_MS;
        while (!Files.exists(socket, LinkOption.NOFOLLOW_LINKS) && System.nanoTime() < end) {
            FileChannel ch = null;
            try {
                ch = FileChannel.open(file, OPEN, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
                Object opened = key(file);
                FileLock l = ch.tryLock();
                // The file its holder removed on release is no lock any more: take the one that is there now.
                if (l != null && opened != null && opened.equals(key(file))) {
                    FirstAttachLock taken = new FirstAttachLock(ch, l, file, folderOf(file));
                    ch = null;
                    held = taken;
                    return taken;
                }
            } catch (IOException | OverlappingFileLockException | UnsupportedOperationException e) {
                return NONE;
            } finally {
                closeQuietly(ch);
            }
            try {
                Thread.sleep(poll);
                poll = Math.min(LAST_POLL_MS, poll * 2);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return NONE;
            }
        }
        return NONE;
    }

    /** The file's folder, opened as a handle that outlives the path to it (null where there is none). */
    private static SecureDirectoryStream<Path> folderOf(Path file) {
        try {
            DirectoryStream<Path> d = Files.newDirectoryStream(file.getParent());
            if (d instanceof SecureDirectoryStream) return (SecureDirectoryStream<Path>) d;
            d.close();
        } catch (IOException | RuntimeException e) {
            // removed by its path then
        }
        return null;
    }

    /** The file's identity (device and inode), or null when it is gone. */
    private static Object key(Path file) {
        try {
            return Files.readAttributes(file, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).fileKey();
        } catch (IOException e) {
            return null;
        }
    }

    private static void closeQuietly(FileChannel ch) {
        if (ch == null) return;
        try {
            ch.close();
        } catch (IOException ignored) {
            // a lock file's channel: nothing was written
        }
    }

    /** Whether this client holds the lock (it starts the VM's attach listener). */
    public boolean held() { return channel != null; }

    /** Removes the file, then lets the next client go: it finds the listener running. */
    @Override public synchronized void close() {
        if (channel == null || released) return;
        released = true;
        if (held == this) held = null;
        try {
            if (folder != null) {
                folder.deleteFile(file.getFileName());
            } else {
                Files.deleteIfExists(file);
            }
        } catch (IOException ignored) {
            // left behind: the next client takes it as a lock all the same
        }
        try {
            if (folder != null) folder.close();
        } catch (IOException ignored) {
            // a folder opened for reading
        }
        try {
            lock.release();
        } catch (IOException ignored) {
            // closing the channel releases it too
        }
        closeQuietly(channel);
    }

    /** A time limit ends the process: the lock held, if any, is let go first, its file removed. */
    static void letGoBeforeHalt() {
        FirstAttachLock l = held;
        if (l != null) l.close();
    }
}
