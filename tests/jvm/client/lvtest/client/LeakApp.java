package lvtest.client;

import java.util.ArrayList;
import java.util.List;

/** A steady leak: 5 000 {@link Leaked} objects kept every 100 ms, up to 2 000 000 of them. */
public final class LeakApp {
    static final class Leaked {
        final long value;
        Leaked(long value) { this.value = value; }
    }

    static final List<Leaked> KEPT = new ArrayList<>();

    public static void main(String[] args) throws Exception {
        Thread t = new Thread(LeakApp::leak, "leaker");
        t.setDaemon(true);
        t.start();
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        java.io.BufferedReader in = new java.io.BufferedReader(new java.io.InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null && !line.equals("quit");) System.out.println("?");
    }

    static void leak() {
        for (long n = 0; n < 2_000_000; ) {
            synchronized (KEPT) {
                for (int k = 0; k < 5_000; k++) KEPT.add(new Leaked(n++));
            }
            try {
                Thread.sleep(100);
            } catch (InterruptedException e) {
                return;
            }
        }
    }
}
