package com.velmor.java.diagnostics.lumivane.client.containers;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * Folders of a container where the agent's files could go when its /tmp
 * cannot take them: what to name with {@code --tmp}.
 */
final class WritableFolders {
    private WritableFolders() {}

    /** Besides the container's own mounts, the usual second temporary folder of an image. */
    private static final String VAR_TMP = "/var/tmp";

    /**
     * In-container directories, other than {@code except}, on a writable mount that allows loading
     * a library, and that the target's user may write; mount points first, in mount order.
     */
    static List<String> of(ContainerView view, String except) {
        List<String> found = new ArrayList<>();
        MountTable mounts;
        try {
            mounts = MountTable.of(view.pid);
        } catch (IOException e) {
            return found;
        }
        List<String> candidates = new ArrayList<>(mounts.usablePoints());
        candidates.add(VAR_TMP);
        for (String c : candidates) {
            if (c.equals(except) || found.contains(c)) continue;
            try {
                if (!InRootPath.resolve(view.root, c).equals(c)) continue;  // a link: name its target instead
                MountTable.Mount m = mounts.holding(c);
                if (m == null || !m.usable() || !writableBy(view, c)) continue;
                found.add(c);
            } catch (IOException | RuntimeException e) {
                // not there, or not ours to look at: no suggestion
            }
        }
        return found;
    }

    /** A directory that the target's effective user may create entries in, by its mode bits. */
    static boolean writableBy(ContainerView view, String dir) throws IOException {
        java.nio.file.Path p = view.hostPath(dir);
        if (!Files.isDirectory(p, LinkOption.NOFOLLOW_LINKS)) return false;
        Map<String, Object> a = Files.readAttributes(p, "unix:mode,uid,gid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) a.get("mode");
        if (view.uid == 0) return true;
        if ((Integer) a.get("uid") == view.uid) return (mode & 0300) == 0300;
        if ((Integer) a.get("gid") == view.gid) return (mode & 0030) == 0030;
        return (mode & 0003) == 0003;
    }
}
