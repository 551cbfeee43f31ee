package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.containers.InRootPath;
import com.velmor.java.diagnostics.lumivane.client.containers.MountTable;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.util.ArrayList;
import java.util.List;

/**
 * What the JDK's attach mechanism needs before it is tried, so that a VM it
 * cannot reach fails at once with what to do instead of a time-out.
 */
public final class AttachCheck {
    private AttachCheck() {}

    /**
     * A HotSpot VM accepts an attach only from its own effective uid and gid, or from root of its own
     * user namespace: the JDK's tools expect to be run as the VM's user. Anything else is refused here
     * with the exact command that runs this one as that user.
     */
    public static void user(ContainerView target, ContainerView self, List<String> commandLine) {
        if (target.uid < 0 || self.uid < 0) return;  // unknown: let the attach tell
        boolean root = self.uid == 0 && !target.otherUsers;
        if (root || (self.uid == target.uid && self.gid == target.gid)) return;
        String why = target.otherUsers
            ? "runs in another user namespace, where this client's user is nobody"
            : "runs as uid " + target.uid + " gid " + target.gid + ", and this client as uid " + self.uid + " gid " + self.gid;
        String run = self.uid == 0 ? "" : "sudo ";
        String as = target.uid == 0 && !target.otherUsers
            ? run + command(commandLine)
            : run + "setpriv --reuid=" + target.uid + " --regid=" + target.gid + " --clear-groups -- " + command(commandLine);
        throw new CliException(Exit.TARGET, "the Java VM " + target.pid + " " + why
                               + "; the VM lets only its own user attach: run " + as);
    }

    /**
     * HotSpot makes its attach socket in /tmp of its own file system, and nowhere else: in a container
     * whose /tmp is read-only a VM that has no socket yet can never be attached. One that has a socket
     * there can, unless this JDK's attach API looks for it in our own /tmp whenever the container's is
     * not writable (newer JDKs do): then it would only signal the VM, which prints a thread dump.
     */
    static void socket(ContainerView target) {
        boolean hasSocket;
        try {
            hasSocket = Files.exists(target.hostPath("/tmp/.java_pid" + target.namespacePid), LinkOption.NOFOLLOW_LINKS);
            if (hasSocket && (!attachFallsBackToOwnTmp() || Files.isWritable(target.hostPath("/tmp")))) return;
            String tmp = InRootPath.resolve(target.root, "/tmp");
            MountTable.Mount m = MountTable.of(target.pid).holding(tmp);
            if (m == null || !m.readOnly) return;
        } catch (IOException | RuntimeException e) {
            if (target.exited()) throw ContainerView.exited(target.pid);
            return;  // let the attach tell
        }
        if (hasSocket) {
            throw new CliException(Exit.TARGET, "the Java VM " + target.pid + " has its attach socket in /tmp of its container,"
                                   + " which is read-only, and the attach API of this JDK (" + Runtime.version() + ") then"
                                   + " looks only in this machine's /tmp; run lumivane with JDK 17 (set JAVA or JAVA_HOME),"
                                   + " or give the container a writable /tmp");
        }
        throw new CliException(Exit.TARGET, "the Java VM " + target.pid + " cannot be attached: /tmp in its container is"
                               + " read-only, and the VM opens its attach socket only there; give the container a writable"
                               + " /tmp (for example a tmpfs) and restart it");
    }

    /**
     * The JDK's attach API reaches a container's VM through {@code /proc/PID/root/tmp}, where the
     * kernel follows an absolute link against this client's root, not the container's: a /tmp that
     * is such a link would lead the attach (and the agent it loads) to another VM's socket. Refused
     * unless that path is the very folder the container itself calls /tmp.
     */
    static void tmpSeenAlike(ContainerView target) {
        Object theirs;
        Object apis;
        String resolved;
        try {
            resolved = InRootPath.resolve(target.root, "/tmp");
            try (java.nio.file.SecureDirectoryStream<java.nio.file.Path> tmp = InRootPath.open(target.root, resolved)) {
                theirs = tmp.getFileAttributeView(java.nio.file.attribute.BasicFileAttributeView.class).readAttributes().fileKey();
            }
            apis = Files.readAttributes(target.hostPath("/tmp"), java.nio.file.attribute.BasicFileAttributes.class).fileKey();
        } catch (IOException | RuntimeException e) {
            if (target.exited()) throw ContainerView.exited(target.pid);
            return;  // no /tmp to speak of: the attach tells
        }
        if (theirs != null && theirs.equals(apis)) return;
        throw new CliException(Exit.TARGET, "the Java VM " + target.pid + " has /tmp as a link (to " + resolved + " in its"
                               + " container) that leads elsewhere when followed from outside it, where the attach API"
                               + " would reach another VM's attach socket; lumivane does not attach through it (load the"
                               + " agent from inside the container, or give the container a /tmp that is no link)");
    }

    /**
     * Newer JDKs pick the target's /tmp through /proc only when Files.isWritable says so (older ones ask
     * whether it is readable); the call is what tells them apart.
     */
    private static final String FALLBACK_TEST = "isWritable";

    /** Whether this JDK's attach implementation makes that choice (read from its class, which every module lets be read). */
    static boolean attachFallsBackToOwnTmp() {
        Module attach = ModuleLayer.boot().findModule("jdk.attach").orElse(null);
        if (attach == null) return false;
        try (java.io.InputStream in = attach.getResourceAsStream("sun/tools/attach/VirtualMachineImpl.class")) {
            if (in == null) return false;
            String text = new String(in.readAllBytes(), java.nio.charset.StandardCharsets.ISO_8859_1);
            return text.contains(FALLBACK_TEST);
        } catch (IOException e) {
            return false;
        }
    }

    /** The command line as a shell would take it back. */
    public static String command(List<String> args) {
        List<String> words = new ArrayList<>();
        words.add("lumivane");
        for (String a : args) words.add(a.matches("[A-Za-z0-9_@%+=:,./-]+") ? a : "'" + a.replace("'", "'\\''") + "'");
        return String.join(" ", words);
    }
}
