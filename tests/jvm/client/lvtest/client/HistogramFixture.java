package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.management.ManagementFactory;
import java.lang.ref.Reference;
import java.nio.charset.StandardCharsets;

/**
 * A quiet VM holding a known number of reachable objects of one class and,
 * on the command "garbage", a known number of unreachable ones of another,
 * moved into the old generation first so that no young collection takes
 * them. After start-up it allocates nothing of its own, so that two
 * histograms taken one after the other count the same.
 */
public final class HistogramFixture {
    static final int KEPT = 30_000;
    static final int DROPPED = 20_000;

    static final class Kept {
        final long value;

        Kept(long value) { this.value = value; }
    }

    static final class Dropped {
        final int value;

        Dropped(int value) { this.value = value; }
    }

    static Kept[] kept;

    private HistogramFixture() {}

    static void garbage() {
        Dropped[] d = new Dropped[DROPPED];
        for (int i = 0; i < d.length; i++) d[i] = new Dropped(i);
        System.gc();
        Reference.reachabilityFence(d);
    }

    public static void main(String[] args) throws Exception {
        kept = new Kept[KEPT];
        for (int i = 0; i < KEPT; i++) kept[i] = new Kept(i);
        garbage();
        System.out.println("ready pid=" + ManagementFactory.getRuntimeMXBean().getPid());
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        String line;
        while ((line = in.readLine()) != null && !line.equals("quit")) {
            if (line.equals("garbage")) {
                garbage();
                System.out.println("garbage ready");
            }
        }
        System.out.println("fixture stopped, " + kept.length + " kept");
    }
}
