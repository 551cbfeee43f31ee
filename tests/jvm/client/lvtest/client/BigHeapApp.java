package lvtest.client;

import java.util.ArrayList;
import java.util.List;

/**
 * A VM holding about {@code -Dlv.liveMb} MB (default 1024) of live objects
 * in 128-byte arrays, so that a heap dump of it takes a while. "exit" ends it
 * by System.exit (at once, or as soon as a safepoint lets it run); any other
 * line is answered "?".
 */
public final class BigHeapApp {
    static final List<long[]> KEPT = new ArrayList<>();

    public static void main(String[] args) throws Exception {
        long arrays = Long.getLong("lv.liveMb", 1024) * 1024 * 1024 / 128;
        for (long k = 0; k < arrays; k++) KEPT.add(new long[14]);
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        java.io.BufferedReader in = new java.io.BufferedReader(new java.io.InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null && !line.equals("quit");) {
            if (line.equals("exit")) System.exit(0);
            System.out.println("?");
        }
    }
}
