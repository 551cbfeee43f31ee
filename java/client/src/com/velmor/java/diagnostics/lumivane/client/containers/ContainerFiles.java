package com.velmor.java.diagnostics.lumivane.client.containers;

import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.installation.Installation;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.regex.Pattern;

/**
 * The agent's files inside a container's file system: copies of the native
 * library and the jars in a private directory of a temporary folder of the
 * container ({@code /tmp} unless named), made through {@code /proc/PID/root}.
 *
 * One directory per build: ".lumivane-VERSION-DIGEST", the digest taken over
 * the files' contents, so that copies of one build are made once and reused
 * by every later client, and a copy that a VM has loaded is never written
 * over by another build. The directory is 0700 and it and the copies belong
 * to the target's user (its uid and gid as the host sees them). Nothing but
 * these directories is ever created or removed.
 */
public final class ContainerFiles {
    public static final String DEFAULT_TMP = "/tmp";
    private static final String PREFIX = ".lumivane-";
    /** Our directories: prefix, version, digest; nothing else is ours to remove. */
    private static final Pattern OURS = Pattern.compile(Pattern.quote(PREFIX) + "[0-9A-Za-z._]+-[0-9a-f]{12}");
    private static final String PART = ".part";
    private static final Set<PosixFilePermission> DIRECTORY = PosixFilePermissions.fromString("rwx------");
    private static final Set<PosixFilePermission> LIBRARY = PosixFilePermissions.fromString("rwx------");
    private static final Set<PosixFilePermission> JAR = PosixFilePermissions.fromString("rw-------");

    /** The directory's path in the container. */
    public final String directory;
    /** Every copy was there already (left as it was). */
    public final boolean reused;

    private ContainerFiles(String directory, boolean reused) {
        this.directory = directory;
        this.reused = reused;
    }

    /** The in-container path of a copied file, to hand to the VM. */
    public String path(String fileName) { return directory + "/" + fileName; }

    /**
     * Where the host reaches a socket that the VM names by an in-container path: its folder resolved
     * as the container would resolve it, so that a link there never leads to a socket of the host's;
     * null when the folder is not there.
     */
    public static Path socketInContainer(ContainerView view, String path) {
        Path p = Path.of(path);
        Path dir = p.getParent();
        if (dir == null || dir.getParent() == null) return null;
        try {
            String folder = InRootPath.resolve(view.root, dir.getParent().toString());
            return view.hostPath(folder).resolve(dir.getFileName()).resolve(p.getFileName());
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /** The directory's name for this build of the files. */
    static String directoryName(List<Path> files) throws IOException {
        try {
            MessageDigest d = MessageDigest.getInstance("SHA-256");
            byte[] buffer = new byte[1 << 16];
            for (Path f : files) {
                d.update(f.getFileName().toString().getBytes(java.nio.charset.StandardCharsets.UTF_8));
                d.update((byte) 0);
                try (InputStream in = Files.newInputStream(f)) {
                    for (int n; (n = in.read(buffer)) > 0; ) d.update(buffer, 0, n);
                }
            }
            return PREFIX + Installation.VERSION + "-" + HexFormat.of().formatHex(d.digest()).substring(0, 12);
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    /**
     * Copies the files (library first, then jars) into the container of {@code view}, below
     * {@code tmp} (an in-container folder; null for /tmp), or finds the copies of this build there.
     * Fails with exit code 3 and a message that names the fix when the folder cannot take them.
     */
    public static ContainerFiles stage(ContainerView view, String tmp, List<Path> files, int clientUid) {
        String folder = tmp == null ? DEFAULT_TMP : tmp;
        try {
            String name = directoryName(files);
            String resolved = usableFolder(view, folder);
            try (SecureDirectoryStream<Path> parent = InRootPath.open(view.root, resolved)) {
                Path host = view.hostPath(resolved).resolve(name);
                boolean created = createDirectory(parent, host, name);
                try (SecureDirectoryStream<Path> ours = parent.newDirectoryStream(Path.of(name), LinkOption.NOFOLLOW_LINKS)) {
                    PosixFileAttributeView dirView = ours.getFileAttributeView(PosixFileAttributeView.class);
                    checkOwnDirectory(view, dirView, host, clientUid, created);
                    Owner owner = Owner.of(view);
                    if (!owner.owns(dirView.readAttributes())) owner.give(dirView);
                    boolean reused = !created;
                    for (Path f : files) reused &= copy(ours, f, owner);
                    return new ContainerFiles(join(resolved, name), reused);
                }
            }
        } catch (NoSuchFileException e) {
            if (view.exited()) throw ContainerView.exited(view.pid);
            throw unusable(view, folder, "is gone (" + e.getMessage() + ")", e);
        } catch (CliException e) {
            throw e;
        } catch (IOException e) {
            if (view.exited()) throw ContainerView.exited(view.pid);
            throw unusable(view, folder, "cannot take the agent's files (" + reason(e) + ")", e);
        }
    }

    /** The link-free in-container path of the folder, which must be a writable directory on a mount that allows libraries. */
    private static String usableFolder(ContainerView view, String folder) throws IOException {
        String resolved;
        try {
            resolved = InRootPath.resolve(view.root, folder);
        } catch (NoSuchFileException | NotDirectoryException e) {
            if (view.exited()) throw ContainerView.exited(view.pid);
            throw unusable(view, folder, "does not exist", e);
        }
        if (!Files.isDirectory(view.hostPath(resolved), LinkOption.NOFOLLOW_LINKS)) {
            throw unusable(view, folder, "is not a directory", null);
        }
        MountTable.Mount m = MountTable.of(view.pid).holding(resolved);
        if (m != null && m.readOnly) throw unusable(view, folder, "is read-only", null);
        if (m != null && m.noExec) throw unusable(view, folder, "is mounted noexec (no library can be loaded from it)", null);
        return resolved;
    }

    /** Creates our directory 0700 unless it is there; answers whether this call made it. */
    private static boolean createDirectory(SecureDirectoryStream<Path> parent, Path host, String name) throws IOException {
        try {
            PosixFileAttributes a = parent.getFileAttributeView(Path.of(name), PosixFileAttributeView.class,
                                                                LinkOption.NOFOLLOW_LINKS).readAttributes();
            if (!a.isDirectory()) throw new FileSystemException(host.toString(), null, "exists and is not a directory");
            return false;
        } catch (NoSuchFileException absent) {
            // The parent was opened without following links; only the last component is created by
            // path, and mkdir never follows a link there.
            try {
                Files.createDirectory(host, PosixFilePermissions.asFileAttribute(DIRECTORY));
                return true;
            } catch (FileAlreadyExistsException e) {
                return false;  // another client made it meanwhile
            }
        }
    }

    /** Ours: a directory of the target's user (or one that a client just made), no access for others. */
    private static void checkOwnDirectory(ContainerView view, PosixFileAttributeView dir, Path host, int clientUid,
                                          boolean created) throws IOException {
        int uid = (Integer) Files.getAttribute(host, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        Object key = Files.readAttributes(host, java.nio.file.attribute.BasicFileAttributes.class,
                                          LinkOption.NOFOLLOW_LINKS).fileKey();
        PosixFileAttributes a = dir.readAttributes();
        if (key != null && !key.equals(a.fileKey())) throw new FileSystemException(host.toString(), null, "changed while opened");
        if (uid != view.uid && uid != clientUid) {
            throw new FileSystemException(host.toString(), null, "belongs to uid " + uid + ", not to the VM's user " + view.uid);
        }
        if (created) {
            dir.setPermissions(DIRECTORY);
        } else if (!DIRECTORY.containsAll(a.permissions())) {
            throw new FileSystemException(host.toString(), null, "is open to others ("
                                          + PosixFilePermissions.toString(a.permissions()) + ")");
        }
    }

    /** Copies one file unless a copy of it is there; answers whether it was. Never writes over a file. */
    private static boolean copy(SecureDirectoryStream<Path> dir, Path source, Owner owner) throws IOException {
        Path name = source.getFileName();
        long size = Files.size(source);
        try {
            PosixFileAttributes a = dir.getFileAttributeView(name, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                                       .readAttributes();
            if (!a.isRegularFile() || a.size() != size) {
                throw new FileSystemException(name.toString(), null, "is there but is not this build's copy");
            }
            return true;
        } catch (NoSuchFileException absent) {
            // copy below
        }
        Path part = Path.of("." + name + "." + ProcessHandle.current().pid() + "." + System.nanoTime() + PART);
        boolean moved = false;
        try {
            try (SeekableByteChannel out = dir.newByteChannel(part, Set.of(StandardOpenOption.CREATE_NEW,
                                                                          StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS));
                 InputStream in = Files.newInputStream(source)) {
                byte[] buffer = new byte[1 << 16];
                for (int n; (n = in.read(buffer)) > 0; ) {
                    ByteBuffer b = ByteBuffer.wrap(buffer, 0, n);
                    while (b.hasRemaining()) out.write(b);
                }
            }
            PosixFileAttributeView v = dir.getFileAttributeView(part, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS);
            v.setPermissions(name.toString().endsWith(".so") ? LIBRARY : JAR);
            if (!owner.owns(v.readAttributes())) owner.give(v);
            // Another client may have put the same copy there meanwhile: the same bytes, so either is fine.
            dir.move(part, dir, name);
            moved = true;
            return false;
        } finally {
            if (!moved) {
                try {
                    dir.deleteFile(part);
                } catch (IOException ignored) {
                    // nothing was left, or the container is gone
                }
            }
        }
    }

    /** What {@code clean} did in one folder: each of our directories, in name order, with why it was left (null: removed). */
    public static final class Cleaned {
        public final Map<String, String> outcomes = new java.util.LinkedHashMap<>();
    }

    /**
     * Removes our directories (every build) from the folder, each only if it holds nothing but our
     * files; anything else is left where it is.
     */
    public static Cleaned clean(ContainerView view, String tmp, int clientUid) {
        String folder = tmp == null ? DEFAULT_TMP : tmp;
        Cleaned result = new Cleaned();
        try {
            String resolved = InRootPath.resolve(view.root, folder);
            try (SecureDirectoryStream<Path> parent = InRootPath.open(view.root, resolved)) {
                List<Path> names = new ArrayList<>();
                for (Path p : parent) if (OURS.matcher(p.getFileName().toString()).matches()) names.add(p.getFileName());
                names.sort(null);
                for (Path name : names) {
                    String shown = join(resolved, name.toString());
                    String why = removeOurs(parent, name, view, clientUid);
                    result.outcomes.put(shown, why);
                }
            }
            return result;
        } catch (NoSuchFileException e) {
            if (view.exited()) throw ContainerView.exited(view.pid);
            return result;  // no such folder: nothing of ours in it
        } catch (IOException e) {
            if (view.exited()) throw ContainerView.exited(view.pid);
            throw new CliException(Exit.FAILED, "cannot clean " + folder + " in the container of VM " + view.pid + ": "
                                   + reason(e), e);
        }
    }

    /** Null when removed, else why not. */
    private static String removeOurs(SecureDirectoryStream<Path> parent, Path name, ContainerView view, int clientUid)
            throws IOException {
        PosixFileAttributes a = parent.getFileAttributeView(name, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                                      .readAttributes();
        if (!a.isDirectory()) return "not a directory";
        try (SecureDirectoryStream<Path> ours = parent.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS)) {
            Owner owner = Owner.of(view);
            if (!owner.owns(a) && !new Owner(clientUid, -1).owns(a)) return "not made by lumivane (another owner)";
            List<Path> entries = new ArrayList<>();
            for (Path p : ours) entries.add(p.getFileName());
            for (Path e : entries) {
                String n = e.toString();
                boolean known = n.equals(Installation.LIB) || n.equals(Installation.AGENT_JAR)
                                || n.equals(Installation.LOADER_JAR) || (n.startsWith(".") && n.endsWith(PART));
                if (!known) return "holds " + n + ", which lumivane did not put there";
                if (!ours.getFileAttributeView(e, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                         .readAttributes().isRegularFile()) {
                    return n + " is not a plain file";
                }
            }
            for (Path e : entries) ours.deleteFile(e);
        }
        parent.deleteDirectory(name);
        return null;
    }

    /** A user and group as the host sees them (gid -1: any group), to own what is made for the target. */
    static final class Owner {
        final int uid;
        final int gid;

        Owner(int uid, int gid) {
            this.uid = uid;
            this.gid = gid;
        }

        static Owner of(ContainerView view) { return new Owner(view.uid, view.gid); }

        // The JDK takes a number that names no account as the id itself, and compares principals by id.
        private static UserPrincipalLookupService lookup() {
            return java.nio.file.FileSystems.getDefault().getUserPrincipalLookupService();
        }

        boolean owns(PosixFileAttributes a) throws IOException {
            return a.owner().equals(lookup().lookupPrincipalByName(Integer.toString(uid)))
                   && (gid < 0 || a.group().equals(lookup().lookupPrincipalByGroupName(Integer.toString(gid))));
        }

        void give(PosixFileAttributeView v) throws IOException {
            v.setOwner(lookup().lookupPrincipalByName(Integer.toString(uid)));
            if (gid >= 0) v.setGroup(lookup().lookupPrincipalByGroupName(Integer.toString(gid)));
        }
    }

    static CliException unusable(ContainerView view, String folder, String what, Throwable cause) {
        StringBuilder m = new StringBuilder();
        m.append(folder).append(" in the container of VM ").append(view.pid).append(' ').append(what).append(": ");
        List<String> others = WritableFolders.of(view, folder);
        if (others.isEmpty()) {
            m.append("the container has no writable folder that allows loading a library; give it one (for example a tmpfs")
             .append(" on /tmp) and, if it is not /tmp, name it with --tmp DIR");
        } else {
            m.append("name a writable folder inside the container with --tmp DIR, for example --tmp ").append(others.get(0));
            if (others.size() > 1) m.append(" (also writable there: ").append(String.join(", ", others.subList(1, others.size()))).append(')');
        }
        return new CliException(Exit.TARGET, m.toString(), cause);
    }

    private static String reason(IOException e) {
        if (e instanceof AccessDeniedException) return "permission denied";
        if (e instanceof FileSystemException && ((FileSystemException) e).getReason() != null) {
            FileSystemException f = (FileSystemException) e;
            return f.getFile() == null ? f.getReason() : f.getFile() + ": " + f.getReason();
        }
        return e.getMessage();
    }

    private static String join(String dir, String name) { return dir.equals("/") ? "/" + name : dir + "/" + name; }

}
