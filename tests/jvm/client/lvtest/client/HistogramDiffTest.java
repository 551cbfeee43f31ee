package lvtest.client;

import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * histogram --diff on a standard VM, attached and with -agentpath: the
 * leaking class grows the most, by about what the fixture keeps in the
 * interval, both in the table and in JSON.
 */
public final class HistogramDiffTest {
    static final String LEAKED = "lvtest.client.LeakApp$Leaked";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        new JvmRun.Cases()
            .add("attached", () -> growth(Child.plain("lvtest.client.LeakApp")))
            .add("agentpath", () -> growth(Child.withAgent("lvtest.client.LeakApp")))
            .run();
    }

    static void growth(Child started) throws Exception {
        try (Child c = started) {
            String pid = c.pidText();
            JvmRun.Result r = Client.ok(pid, "histogram", "--diff", "2", "--top", "5");
            List<String> lines = r.outLines();
            r.check(lines.get(0).matches("Class histogram growth of VM " + pid + " over 2 s: top 5 of [0-9,]+ classes,"
                                         + " by growth in bytes"), "heading " + lines.get(0));
            r.check(lines.get(1).startsWith("Source: ") && lines.get(1).endsWith(", twice; live objects (after a full collection)"),
                    "source " + lines.get(1));
            r.check(lines.get(3).endsWith(" " + LEAKED) && lines.get(3).matches(" *1 +\\+.*"), "first " + lines.get(3));
            r.check(lines.size() == 3 + 5, "rows " + lines.size());

            Map<String, Object> doc = Json.object(Json.parse(Client.ok(pid, "histogram", "--diff", "1", "--json").out));
            Map<String, Object> first = Json.object(Json.array(doc.get("classes")).get(0));
            long grown = Json.number(first.get("countGrowth"));
            // 50 000 a second, give or take the time the histograms take.
            r.check(LEAKED.equals(first.get("className")) && grown >= 25_000 && grown <= 500_000, "first " + first);
            r.check(Json.number(first.get("countAfter")) - Json.number(first.get("countBefore")) == grown
                    && Json.number(first.get("bytesGrowth")) > 0, "inconsistent " + first);
            c.quit();
        }
    }
}
