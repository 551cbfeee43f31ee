package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.agent.wire.ChannelPath;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.containers.InRootPath;
import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.UserPrincipal;

/**
 * The agent's socket in a VM's own file system, reached the way the VM
 * itself reaches it: the temporary folder is walked from the VM's root
 * ({@link InRootPath}: a link there is followed as the VM would follow it,
 * never out of its root), the channel's folder is opened from it without
 * following a link and held open, and connections go to the socket relative
 * to that open folder ({@code /proc/self/fd/N/channel}), so that nothing
 * swapped in on the way afterwards can redirect them. The folder and the
 * socket must belong to the VM's user and the folder be closed to others:
 * a socket of anyone else could be a stand-in.
 */
final class ChannelSocket implements AutoCloseable {
    /** The socket's path in the VM's file system, for messages. */
    final String shown;
    /** Where to connect: the socket relative to the open folder. */
    final Path address;
    private final SecureDirectoryStream<Path> folder;

    private ChannelSocket(String shown, Path address, SecureDirectoryStream<Path> folder) {
        this.shown = shown;
        this.address = address;
        this.folder = folder;
    }

    /**
     * The socket of the VM {@code view} in its private folder under {@code tmp} (a path in the VM's
     * file system), when it is there, is the VM's user's alone and takes a connection; else null.
     * A folder this client may not enter means the VM is another user's.
     */
    static ChannelSocket find(ContainerView view, String tmp) {
        Path root = view.inContainer() ? view.root : Path.of("/");
        SecureDirectoryStream<Path> dir = null;
        try {
            String resolved = InRootPath.resolve(root, tmp);
            Path name = ChannelPath.directoryIn(Path.of("/"), view.namespacePid).getFileName();
            try (SecureDirectoryStream<Path> parent = InRootPath.open(root, resolved)) {
                dir = parent.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS);
            }
            UserPrincipal vmUser = FileSystems.getDefault().getUserPrincipalLookupService()
                                              .lookupPrincipalByName(Integer.toString(view.uid));
            PosixFileAttributes d = dir.getFileAttributeView(PosixFileAttributeView.class).readAttributes();
            if (!d.isDirectory() || !vmUser.equals(d.owner())) return closed(dir);
            for (PosixFilePermission p : d.permissions()) {
                if (p != PosixFilePermission.OWNER_READ && p != PosixFilePermission.OWNER_WRITE
                    && p != PosixFilePermission.OWNER_EXECUTE) return closed(dir);
            }
            Path socket = Path.of(ChannelPath.SOCKET);
            PosixFileAttributes s = dir.getFileAttributeView(socket, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                                       .readAttributes();
            if (!s.isOther() || !vmUser.equals(s.owner())) return closed(dir);
            Path handle = handleOf(dir, d.fileKey());
            if (handle == null) return closed(dir);
            ChannelSocket found = new ChannelSocket((resolved.equals("/") ? "" : resolved) + "/" + name + "/" + socket,
                                                    handle.resolve(socket), dir);
            if (!AgentChannel.answers(found.address)) return closed(dir);
            dir = null;
            return found;
        } catch (AccessDeniedException e) {
            closed(dir);
            throw new CliException(Exit.TARGET, "the VM " + view.pid + " runs as another user; run lumivane as that user");
        } catch (IOException | RuntimeException e) {
            // not there (or not a folder), or gone meanwhile: no channel
            return closed(dir);
        }
    }

    /**
     * This process's own name for the open folder: the entry of /proc/self/fd that is that very
     * directory (the JDK holds its descriptor and does not say its number).
     */
    private static Path handleOf(SecureDirectoryStream<Path> dir, Object key) throws IOException {
        if (key == null) return null;
        Path fds = Path.of("/proc/self/fd");
        int best = -1;
        try (DirectoryStream<Path> all = Files.newDirectoryStream(fds)) {
            for (Path fd : all) {
                int n;
                try {
                    n = Integer.parseInt(fd.getFileName().toString());
                    BasicFileAttributes a = Files.readAttributes(fd, BasicFileAttributes.class);
                    if (a.isDirectory() && key.equals(a.fileKey()) && n > best) best = n;
                } catch (IOException | NumberFormatException e) {
                    // closed meanwhile, or not a descriptor
                }
            }
        }
        // Still that directory: the descriptor is the stream's own while the stream is open.
        if (best < 0 || !key.equals(dir.getFileAttributeView(BasicFileAttributeView.class).readAttributes().fileKey())) return null;
        return fds.resolve(Integer.toString(best));
    }

    private static ChannelSocket closed(SecureDirectoryStream<Path> dir) {
        if (dir != null) {
            try {
                dir.close();
            } catch (IOException ignored) {
                // a folder opened for reading
            }
        }
        return null;
    }

    @Override public void close() { closed(folder); }

    @Override public String toString() { return shown; }
}
