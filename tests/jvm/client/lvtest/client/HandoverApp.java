package lvtest.client;

import java.util.concurrent.locks.ReentrantLock;

/**
 * One fair ReentrantLock handed over as fast as eight threads can take it
 * (about 120 000 times a second on an idle machine): nearly every handover
 * parks, each park a lock event for JDK Flight Recorder.
 */
public final class HandoverApp {
    static final ReentrantLock FAIR = new ReentrantLock(true);
    static long shared;

    public static void main(String[] args) throws Exception {
        for (int i = 0; i < 8; i++) {
            Thread t = new Thread(HandoverApp::work, "handover-" + i);
            t.setDaemon(true);
            t.start();
        }
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        java.io.BufferedReader in = new java.io.BufferedReader(new java.io.InputStreamReader(System.in));
        for (String line; (line = in.readLine()) != null && !line.equals("quit");) System.out.println("?");
    }

    static void work() {
        while (true) {
            FAIR.lock();
            try {
                for (int k = 0; k < 40; k++) shared = shared * 31 + k;
            } finally {
                FAIR.unlock();
            }
        }
    }
}
