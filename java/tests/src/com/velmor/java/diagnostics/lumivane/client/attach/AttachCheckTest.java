package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Who may attach to a VM, and the command a refused user is told to run instead. */
class AttachCheckTest {
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        // target uid, gid, other user namespace | client uid, gid | message ("" when allowed)
        "1000|1000|false|0|0|''",
        "1000|1000|false|1000|1000|''",
        "0|0|false|0|0|''",
        "100000|100000|true|100000|100000|''",
        "1000|1000|false|1000|50|runs as uid 1000 gid 1000, and this client as uid 1000 gid 50; the VM lets only its own"
            + " user attach: run sudo setpriv --reuid=1000 --regid=1000 --clear-groups -- lumivane 42 threads --json",
        "0|0|false|1000|1000|runs as uid 0 gid 0, and this client as uid 1000 gid 1000; the VM lets only its own user"
            + " attach: run sudo lumivane 42 threads --json",
        "100000|100000|true|0|0|runs in another user namespace, where this client's user is nobody; the VM lets only its"
            + " own user attach: run setpriv --reuid=100000 --regid=100000 --clear-groups -- lumivane 42 threads --json"})
    void onlyTheVmsOwnUserOrRootMayAttach(int uid, int gid, boolean otherUsers, int clientUid, int clientGid, String message) {
        ContainerView target = new ContainerView(42, 1, true, true, otherUsers, uid, gid, Path.of("/proc/42/root"));
        ContainerView client = new ContainerView(7, 7, false, false, false, clientUid, clientGid, Path.of("/proc/7/root"));
        List<String> line = List.of("42", "threads", "--json");
        if (message.isEmpty()) {
            AttachCheck.user(target, client, line);
            return;
        }
        CliException e = assertThrows(CliException.class, () -> AttachCheck.user(target, client, line));
        assertEquals(Exit.TARGET, e.exitCode);
        assertEquals("the Java VM 42 " + message, e.getMessage());
    }

    @Test
    void theCommandToRunInsteadQuotesWhatTheShellWouldSplit() {
        assertEquals("lumivane --agent-options 'threads=jmx, x' 42 'it'\\''s'",
                     AttachCheck.command(List.of("--agent-options", "threads=jmx, x", "42", "it's")));
        assertTrue(AttachCheck.command(List.of()).equals("lumivane"));
    }
}
