package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;

/** Collects garbage when told: "gc" runs System.gc() and answers "gc done". */
public final class GcApp {
    public static void main(String[] args) throws Exception {
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null && !line.equals("quit");) {
            if (line.equals("gc")) {
                System.gc();
                System.out.println("gc done");
            } else {
                System.out.println("?");
            }
        }
    }
}
