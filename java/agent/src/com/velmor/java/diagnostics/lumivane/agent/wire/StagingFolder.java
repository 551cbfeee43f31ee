package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.io.IOException;
import java.nio.file.DirectoryNotEmptyException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.BasicFileAttributeView;
import java.util.Map;
import java.util.Objects;

/**
 * The private folder (0700) beside a heap dump's path in which the VM writes
 * the dump, named after an id its client chose: a VM killed during the dump
 * removes nothing, and the client, which knows the folder's name, removes it
 * instead. Only that one folder, only when it is a directory (not a link),
 * owned by the VM's user and closed to everybody else, and only the files in
 * it, each unlinked by name relative to the opened folder: no link is
 * followed and nothing beside it is touched.
 */
public final class StagingFolder {
    private StagingFolder() {}

    public static final String PREFIX = ".lumivane-heapdump-";

    /** Whether a client's id may name a folder: letters, digits and '-', at most 64 of them. */
    public static boolean isId(String id) {
        return id != null && id.matches("[A-Za-z0-9-]{1,64}");
    }

    /** The folder's name for the id. */
    public static String name(String id) {
        if (!isId(id)) throw new IllegalArgumentException("not an id for a staging folder: " + id);
        return PREFIX + id;
    }

    /**
     * Removes the staging folder of {@code id} in {@code parent} (a real path:
     * no link in it) when it is a directory of {@code owner} that nobody else
     * may enter, with the files in it; answers whether nothing of it is left.
     * Something else under that name is left alone.
     */
    public static boolean remove(Path parent, String id, int owner) {
        Path name = Path.of(name(id));
        Path folder = parent.resolve(name);
        Map<String, Object> seen;
        try {
            seen = Files.readAttributes(folder, "unix:mode,uid,fileKey", LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException gone) {
            return true;
        } catch (IOException | RuntimeException e) {
            return false;
        }
        int mode = (Integer) seen.get("mode");
        if ((mode & 0170000) != 0040000 || (mode & 0077) != 0 || (Integer) seen.get("uid") != owner) return false;
        try (DirectoryStream<Path> up = Files.newDirectoryStream(parent)) {
            if (!(up instanceof SecureDirectoryStream<Path> sp)) return false;
            // The VM may still be writing (an interrupted client): a file it makes meanwhile is taken on the next round.
            for (int round = 0; round < 5; round++) {
                try (SecureDirectoryStream<Path> in = sp.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS)) {
                    // The folder opened is the one looked at above, not one put in its place since.
                    Object key = in.getFileAttributeView(BasicFileAttributeView.class).readAttributes().fileKey();
                    if (!Objects.equals(key, seen.get("fileKey"))) return false;
                    for (Path entry : in) {
                        try {
                            in.deleteFile(entry.getFileName());  // unlinkat: a link goes, its target stays; a folder stays
                        } catch (NoSuchFileException raced) {
                            // removed by the VM meanwhile
                        }
                    }
                }
                try {
                    sp.deleteDirectory(name);
                    return true;
                } catch (DirectoryNotEmptyException more) {
                    Thread.sleep(20);
                }
            }
            return false;
        } catch (NoSuchFileException gone) {
            return true;
        } catch (IOException | RuntimeException e) {
            return false;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return false;
        }
    }
}
