package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.util.ArrayList;
import java.util.List;

/** Runs out of heap when told: "oom" allocates until OutOfMemoryError, lets go and answers "oom caught". */
public final class OomApp {
    public static void main(String[] args) throws Exception {
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null && !line.equals("quit");) {
            if (line.equals("oom")) {
                List<long[]> hog = new ArrayList<>();
                try {
                    while (true) hog.add(new long[1 << 16]);
                } catch (OutOfMemoryError e) {
                    hog = null;
                    System.out.println("oom caught");
                }
            } else {
                System.out.println("?");
            }
        }
    }
}
