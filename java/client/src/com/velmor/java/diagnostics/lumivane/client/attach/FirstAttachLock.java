package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.containers.InRootPath;
import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.util.Set;

/**
 * Lumivane clients' first attaches to one VM, one at a time. While a VM's
 * attach listener is not running, the attach API starts it with a SIGQUIT;
 * a client whose SIGQUIT arrives just after another client's started the
 * listener makes the VM print a full thread dump on its standard output
 * instead. So while one client starts the listener, the others wait for this
 * lock, or for the listener's socket, and then find the listener running.
 *
 * The lock is a file beside the VM's attach socket, in the VM's /tmp as its
 * own file system resolves it (walked from its root, never through a link
 * that leads out of it), reached through that folder opened as a handle, so
 * that the path cannot be swapped meanwhile. It is removed by the client
 * that held it, also when the VM is gone by then (the folder's handle
 * outlives the VM's root in /proc), when the client ends at a time limit or
 * is ended by a signal that lets it clean up (a SIGKILLed holder leaves the
 * file; its lock goes with it, and the next client takes the file and
 * removes it). Only a regular file of the VM's user or of this client's is
 * taken as the lock, opened without following a link and without waiting
 * (read-write: Linux opens a FIFO so at once); anything else in its place
 * (a FIFO, a device, a link, a file of another user) is left alone and the
 * attach goes on without the lock, as other tools' attaches do, and so it
 * does when the lock is held longer than {@value #WAIT_MS} ms.
 */
public final class FirstAttachLock implements AutoCloseable {
    static final long WAIT_MS = 10_000;
    /** The first look again after 10 ms, later ones less often: waiting clients cost the machine little. */
    private static final long FIRST_POLL_MS = 10;
    private static final long LAST_POLL_MS = 200;
    private static final FirstAttachLock NONE = new FirstAttachLock(null, null, null, null, null);
    /** The lock this client holds, for a time limit or a signal that ends the process (null: none). */
    private static volatile FirstAttachLock held;
    private static boolean hookAdded;
    /** The file this client has just made and not yet locked (its folder, name and identity; no channel). */
    private static volatile FirstAttachLock made;
    /** The process is ending: no lock is taken any more. */
    private static boolean ending;
    /** A lock file is being made by this client right now. */
    private static boolean creatingNow;
    private static final Set<OpenOption> CREATE =
        Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.READ, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
    private static final Set<OpenOption> EXISTING =
        Set.of(StandardOpenOption.READ, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);

    private final FileChannel channel;
    private final FileLock lock;
    private final Path name;
    /** The file's identity, so that only this file is removed. */
    private final Object key;
    /** The VM's /tmp, open while the lock is held. */
    private final SecureDirectoryStream<Path> folder;
    private boolean released;

    private FirstAttachLock(FileChannel channel, FileLock lock, Path name, Object key, SecureDirectoryStream<Path> folder) {
        this.channel = channel;
        this.lock = lock;
        this.name = name;
        this.key = key;
        this.folder = folder;
    }

    /** The lock for attaching to the VM, or none when its listener runs already (or the lock cannot be had). */
    public static FirstAttachLock take(ContainerView vm) {
        SecureDirectoryStream<Path> folder;
        try {
            folder = InRootPath.open(vm.root, InRootPath.resolve(vm.root, "/tmp"));
        } catch (IOException | RuntimeException e) {
            return NONE;
        }
        FirstAttachLock taken = NONE;
        try {
            taken = take(vm, folder);
            return taken;
        } finally {
            if (taken == NONE) closeQuietly(folder);
        }
    }

    private static FirstAttachLock take(ContainerView vm, SecureDirectoryStream<Path> folder) {
        Path socket = Path.of(".java_pid" + vm.namespacePid);
        Path name = Path.of(".lumivane_attach" + vm.namespacePid);
        int self = ownUid();
        // Ready before any file is made: a signal may come at any moment from then on.
        addHook();
        long end = System.nanoTime() + WAIT_MS * 1_000_000L;
        long poll = FIRST_POLL_MS;
        while (!listening(folder, socket) && System.nanoTime() < end) {
            FileChannel ch = null;
            try {
                PosixFileAttributes before = attributes(folder, name);
                if (before != null && !usable(before, vm.uid, self)) return NONE;
                if (before == null && !creating()) return NONE;
                ch = open(folder, name, before == null);
                // Made or removed meanwhile, or not the file that was looked at: looked at again.
                PosixFileAttributes after = ch == null ? null : attributes(folder, name);
                if (before == null && after != null && !madeNow(new FirstAttachLock(null, null, name, after.fileKey(), folder))) {
                    return NONE;
                }
                boolean same = after != null && usable(after, vm.uid, self)
                               && (before == null || before.fileKey().equals(after.fileKey()));
                FileLock l = same ? ch.tryLock() : null;
                // The file its holder removed on release is no lock any more: take the one that is there now.
                PosixFileAttributes now = l == null ? null : attributes(folder, name);
                if (now != null && after.fileKey().equals(now.fileKey())) {
                    FirstAttachLock t = new FirstAttachLock(ch, l, name, now.fileKey(), folder);
                    ch = null;
                    if (!holdNow(t)) return NONE;
                    return t;
                }
            } catch (IOException | OverlappingFileLockException | UnsupportedOperationException | ClassCastException e) {
                return NONE;
            } finally {
                // Not taken: what it made is another client's lock now, or goes with the next look.
                synchronized (FirstAttachLock.class) {
                    made = null;
                    creatingNow = false;
                    FirstAttachLock.class.notifyAll();
                }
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

    private static final FileAttribute<Set<PosixFilePermission>> MODE =
        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"));

    /**
     * The lock file, made new (never opening what is there) or opened as it
     * is, read-write so that even a FIFO swapped in meanwhile opens without
     * waiting for a peer; null when it was made or removed meanwhile.
     */
    private static FileChannel open(SecureDirectoryStream<Path> folder, Path name, boolean create) throws IOException {
        try {
            return (FileChannel) folder.newByteChannel(name, create ? CREATE : EXISTING, MODE);
        } catch (FileAlreadyExistsException | NoSuchFileException raced) {
            return null;
        }
    }

    /** A lock file is a regular file of the VM's user or of this client's. */
    private static boolean usable(PosixFileAttributes a, int vmUid, int self) throws IOException {
        if (!a.isRegularFile() || a.fileKey() == null) return false;
        // The JDK takes a number that names no account as the id itself, and compares principals by id.
        UserPrincipalLookupService users = FileSystems.getDefault().getUserPrincipalLookupService();
        return a.owner().equals(users.lookupPrincipalByName(Integer.toString(vmUid)))
               || (self >= 0 && a.owner().equals(users.lookupPrincipalByName(Integer.toString(self))));
    }

    /** Whether the VM's attach socket is there (an unreadable folder: taken as there, the attach tells). */
    private static boolean listening(SecureDirectoryStream<Path> folder, Path socket) {
        try {
            return attributes(folder, socket) != null;
        } catch (IOException | RuntimeException e) {
            return true;
        }
    }

    /** The entry's attributes, not following a link; null when there is none. */
    private static PosixFileAttributes attributes(SecureDirectoryStream<Path> folder, Path name) throws IOException {
        try {
            return folder.getFileAttributeView(name, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS).readAttributes();
        } catch (NoSuchFileException e) {
            return null;
        }
    }

    private static void addHook() {
        synchronized (FirstAttachLock.class) {
            if (hookAdded) return;
            hookAdded = true;
        }
        try {
            // A client ended by SIGTERM or SIGINT (or SIGHUP, where it is not ignored) while it holds the lock removes its file too.
            Runtime.getRuntime().addShutdownHook(new Thread(new LetGo(), "lumivane-attach-lock"));
        } catch (IllegalStateException | SecurityException e) {
            // already ending: the file goes with close()
        }
    }

    /** The shutdown hook's body (a class, not a lambda: a VM's first lambda of a call site is spun at run time). */
    private static final class LetGo implements Runnable {
        @Override public void run() { letGoBeforeHalt(); }
    }

    private static int ownUid() {
        try {
            return (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        } catch (IOException | RuntimeException e) {
            return -1;
        }
    }

    private static void closeQuietly(java.io.Closeable c) {
        if (c == null) return;
        try {
            c.close();
        } catch (IOException ignored) {
            // a lock file's channel or a folder opened for reading: nothing was written
        }
    }

    /** Whether this client holds the lock (it starts the VM's attach listener). */
    public boolean held() { return channel != null; }

    /** Removes the file (when it is still the one held), then lets the next client go: it finds the listener running. */
    @Override public synchronized void close() {
        if (channel == null || released) return;
        released = true;
        if (held == this) held = null;
        try {
            PosixFileAttributes a = attributes(folder, name);
            if (a != null && key.equals(a.fileKey())) folder.deleteFile(name);
        } catch (IOException ignored) {
            // left behind: the next client takes it as a lock all the same
        }
        closeQuietly(folder);
        try {
            lock.release();
        } catch (IOException ignored) {
            // closing the channel releases it too
        }
        closeQuietly(channel);
    }

    /**
     * Records the file just made; false when the client is ending, the file then removed at once
     * (the process's end goes on beside this thread, which must leave nothing behind it).
     */
    private static boolean madeNow(FirstAttachLock m) {
        synchronized (FirstAttachLock.class) {
            creatingNow = false;
            FirstAttachLock.class.notifyAll();
            if (!ending) {
                made = m;
                return true;
            }
        }
        removeMade(m);
        return false;
    }

    /** About to make the file (false: the client is ending); an ending waits until what is made is known. */
    private static boolean creating() {
        synchronized (FirstAttachLock.class) {
            creatingNow = !ending;
            return creatingNow;
        }
    }

    /** Records the lock as held; false when the client is ending, the lock then let go at once. */
    private static boolean holdNow(FirstAttachLock t) {
        synchronized (FirstAttachLock.class) {
            if (!ending) {
                held = t;
                made = null;
                return true;
            }
        }
        t.close();
        return false;
    }

    /** A time limit or a signal ends the process: the lock held, if any, is let go first, its file removed. */
    static void letGoBeforeHalt() {
        FirstAttachLock l;
        FirstAttachLock m;
        synchronized (FirstAttachLock.class) {
            ending = true;
            // A file being made now is known in a moment (a bounded wait: this may be the only thread left).
            long end = System.nanoTime() + 1_000_000_000L;
            try {
                for (long left; creatingNow && (left = end - System.nanoTime()) > 0; ) {
                    FirstAttachLock.class.wait(left / 1_000_000L + 1);
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            l = held;
            m = made;
            made = null;
        }
        if (l != null) l.close();
        removeMade(m);
    }

    /** Made a moment ago and not yet locked: removed, when it is still that file. */
    private static void removeMade(FirstAttachLock m) {
        if (m != null) {
            try {
                PosixFileAttributes a = attributes(m.folder, m.name);
                if (a != null && m.key.equals(a.fileKey())) m.folder.deleteFile(m.name);
            } catch (IOException | RuntimeException ignored) {
                // the next client takes it as a lock all the same
            }
        }
    }
}
