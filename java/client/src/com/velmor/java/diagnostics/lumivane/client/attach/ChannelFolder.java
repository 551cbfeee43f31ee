package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.agent.wire.ChannelPath;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.containers.InRootPath;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;

/**
 * What keeps the agent's channel out of its folder in the VM's /tmp, said
 * so that the operator can clear it: anyone may make
 * {@code /tmp/.lumivane_pid<PID>} before the agent does, and the agent
 * then refuses it (it could not keep the socket private there).
 */
final class ChannelFolder {
    private ChannelFolder() {}

    /** Why the folder in the VM's /tmp cannot be the channel's, naming it and its owner; null when nothing there blocks it. */
    static String blocking(ContainerView view) {
        Path root = view.inContainer() ? view.root : Path.of("/");
        try {
            String tmp = InRootPath.resolve(root, "/tmp");
            Path name = ChannelPath.directoryIn(Path.of("/"), view.namespacePid).getFileName();
            String shown = (tmp.equals("/") ? "" : tmp) + "/" + name;
            PosixFileAttributes a;
            int uid;
            try (SecureDirectoryStream<Path> folder = InRootPath.open(root, tmp)) {
                a = folder.getFileAttributeView(name, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS).readAttributes();
                Path host = view.inContainer() ? view.hostPath(shown) : Path.of(shown);
                uid = (Integer) Files.getAttribute(host, "unix:uid", LinkOption.NOFOLLOW_LINKS);
            }
            String remedy = "; remove it, or name a folder for the channel with --tmp DIR";
            if (!a.isDirectory()) return shown + " is " + kind(a) + ", not a folder" + remedy;
            if (uid == view.uid) return null;
            return shown + " belongs to the user " + user(uid) + ", not to the VM's user " + user(view.uid) + remedy;
        } catch (IOException | RuntimeException e) {
            // nothing there, or nothing this client may look at: the agent's own reason is said
            return null;
        }
    }

    private static String kind(PosixFileAttributes a) {
        if (a.isSymbolicLink()) return "a symbolic link";
        if (a.isRegularFile()) return "a file";
        return "a special file";
    }

    /** A user as this machine's account list names it, with its id: "nobody (uid 65534)". */
    static String user(int uid) {
        try {
            for (String line : Files.readAllLines(Path.of("/etc/passwd"), StandardCharsets.UTF_8)) {
                String[] f = line.split(":", -1);
                if (f.length > 2 && f[2].equals(Integer.toString(uid))) return f[0].replaceAll("[^A-Za-z0-9._-]", "?") + " (uid " + uid + ")";
            }
        } catch (IOException | RuntimeException e) {
            // named by its id alone
        }
        return "with uid " + uid;
    }
}
