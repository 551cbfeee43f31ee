package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import lvtest.Churn;

/**
 * Thread churn on demand (see lvtest.Churn), the pattern under which HotSpot's
 * escape barrier crashes VMs: "churn" starts it, "still" ends it.
 */
public final class ChurnApp {
    private ChurnApp() {}

    public static void main(String[] args) throws Exception {
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null && !line.equals("quit");) {
            if (line.equals("churn")) {
                Churn.start();
                while (Churn.born.get() < 1000) Thread.sleep(10);
                System.out.println("churning");
            } else if (line.equals("still")) {
                Churn.stop();
                System.out.println("still");
            } else {
                System.out.println("?");
            }
        }
        Churn.stop();
    }
}
