package lvbench.live;

import java.util.ArrayList;
import java.util.List;

/**
 * A target that does nothing by itself: a given number of sleeping threads
 * and some retained objects, so that what its CPU time shows is what is done
 * to it. Prints "idle ready" and runs until its standard input ends.
 */
public final class IdleTarget {
    static final List<Object> retained = new ArrayList<>();

    private IdleTarget() {}

    public static void main(String[] args) throws Exception {
        int threads = args.length > 0 ? Integer.parseInt(args[0]) : 50;
        for (int i = 0; i < 100_000; i++) retained.add(new int[] {i});
        for (int i = 0; i < threads; i++) {
            Thread t = new Thread(() -> {
                try {
                    Thread.sleep(Long.MAX_VALUE);
                } catch (InterruptedException e) {
                    // ends with the VM
                }
            }, "idle-" + i);
            t.setDaemon(true);
            t.start();
        }
        System.out.println("idle ready");
        System.out.flush();
        while (System.in.read() >= 0) {
            // until standard input ends
        }
    }
}
