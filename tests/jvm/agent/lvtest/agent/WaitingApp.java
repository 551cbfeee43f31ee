package lvtest.agent;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;

/**
 * Application that publishes its pid in file args[0], then runs until file
 * args[1] exists, so that agents can be attached to it meanwhile.
 */
public final class WaitingApp {
    private WaitingApp() {}

    public static void main(String[] args) throws Exception {
        Path pidFile = Paths.get(args[0]);
        Path exitFile = Paths.get(args[1]);
        long pid = ProcessHandle.current().pid();
        Path tmp = Paths.get(args[0] + ".tmp");
        Files.writeString(tmp, Long.toString(pid));
        Files.move(tmp, pidFile, StandardCopyOption.ATOMIC_MOVE);
        System.out.println("app pid=" + pid);
        long deadline = System.nanoTime() + 150_000_000_000L;
        while (!Files.exists(exitFile)) {
            if (System.nanoTime() > deadline) {
                System.out.println("app gave up waiting");
                System.exit(3);
            }
            Thread.sleep(20);
        }
        // Some work after the attaches: the VM must still be healthy.
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < 10000; i++) sb.append(i);
        System.gc();
        System.out.println("app done " + sb.length());
    }
}
