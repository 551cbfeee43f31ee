package com.velmor.java.diagnostics.lumivane.client.containers;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NotDirectoryException;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;

/**
 * Paths of a container's file system, walked from its root directory as the
 * container itself would walk them.
 *
 * Through {@code /proc/PID/root} the kernel resolves an absolute symbolic
 * link against the caller's root, not the container's: a link planted in a
 * container's /tmp could point a client running as root at the host's own
 * files. So links are read and resolved here, never above the container's
 * root, and directories are then opened one component at a time without
 * following links.
 */
public final class InRootPath {
    /** The same bound as the kernel's on links in one lookup. */
    private static final int MAX_LINKS = 40;

    private InRootPath() {}

    /**
     * The absolute, link-free in-container path that {@code path} (absolute, in the container) leads
     * to. A missing component is a {@link java.nio.file.NoSuchFileException}.
     */
    public static String resolve(Path root, String path) throws IOException {
        if (!path.startsWith("/")) throw new IllegalArgumentException("not an absolute path: " + path);
        Deque<String> todo = new ArrayDeque<>(List.of(path.split("/")));
        List<String> done = new ArrayList<>();
        int links = 0;
        while (!todo.isEmpty()) {
            String c = todo.removeFirst();
            if (c.isEmpty() || c.equals(".")) continue;
            if (c.equals("..")) {
                if (!done.isEmpty()) done.remove(done.size() - 1);
                continue;
            }
            Path host = host(root, done).resolve(c);
            BasicFileAttributes a = Files.readAttributes(host, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            if (!a.isSymbolicLink()) {
                if (!todo.isEmpty() && !a.isDirectory()) throw new NotDirectoryException(join(done, c));
                done.add(c);
                continue;
            }
            if (++links > MAX_LINKS) throw new FileSystemException(path, null, "too many levels of symbolic links");
            String target = Files.readSymbolicLink(host).toString();
            String[] parts = target.split("/");
            for (int i = parts.length - 1; i >= 0; i--) todo.addFirst(parts[i]);
            if (target.startsWith("/")) done.clear();
        }
        return done.isEmpty() ? "/" : join(done, null);
    }

    /**
     * Opens a link-free in-container directory (as {@link #resolve} gives) one component at a time,
     * never following a link: a component swapped for a link meanwhile fails instead of leading out.
     */
    public static SecureDirectoryStream<Path> open(Path root, String resolved) throws IOException {
        DirectoryStream<Path> top = Files.newDirectoryStream(root);
        if (!(top instanceof SecureDirectoryStream)) {
            top.close();
            throw new FileSystemException(root.toString(), null, "this system cannot open directories safely");
        }
        SecureDirectoryStream<Path> dir = (SecureDirectoryStream<Path>) top;
        try {
            for (String c : resolved.split("/")) {
                if (c.isEmpty()) continue;
                SecureDirectoryStream<Path> next = dir.newDirectoryStream(Path.of(c), LinkOption.NOFOLLOW_LINKS);
                dir.close();
                dir = next;
            }
            return dir;
        } catch (IOException | RuntimeException e) {
            dir.close();
            throw e;
        }
    }

    private static Path host(Path root, List<String> done) {
        Path p = root;
        for (String d : done) p = p.resolve(d);
        return p;
    }

    private static String join(List<String> done, String last) {
        StringBuilder b = new StringBuilder();
        for (String d : done) b.append('/').append(d);
        if (last != null) b.append('/').append(last);
        return b.toString();
    }
}
