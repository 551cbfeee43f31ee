package lvtest.threads;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadReportParser;
import java.util.List;

/** The Java half's reading of the thread report (no agent needed). */
public final class ParserTest {
    private ParserTest() {}

    static void check(boolean cond, String what) {
        if (!cond) throw new AssertionError(what);
    }

    static void recordsInOrder() {
        List<ThreadRecord> r = ThreadReportParser.parse(
            "main@#5@#RUNNABLE@#0@#0@#@#"
            + "worker@#7@#BLOCKED ON MONITOR EVENT@#1@#2@#Ljava/lang/Object;@#Ljava/lang/String;@#Lcom/x/Lock;@#"
            + "NULL@#1@#OBJECT WAIT@#1@#0@#@#");
        check(r.size() == 3, "three records: " + r);
        check(r.get(0).equals(new ThreadRecord("main", 5, "RUNNABLE", false, List.of(), null)), "main: " + r.get(0));
        check(r.get(1).equals(new ThreadRecord("worker", 7, "BLOCKED ON MONITOR EVENT", true,
                                               List.of("Ljava/lang/Object;", "Ljava/lang/String;"), "Lcom/x/Lock;")),
              "worker: " + r.get(1));
        check(r.get(2).name().equals("NULL") && r.get(2).daemon() && r.get(2).state().equals("OBJECT WAIT"),
              "nameless: " + r.get(2));
        check(ThreadReportParser.parse("").isEmpty(), "empty report");
    }

    // Names holding the separator (even ones that look like a number or a
    // state) come back whole: the header after the name fixes where it ends.
    static void namesHoldingTheSeparator() {
        String[] names = {"a@#b", "@#", "x@#5", "pool@#1@#RUNNABLE", "@#@#", "", "ends@#"};
        StringBuilder text = new StringBuilder();
        for (String n : names) text.append(n).append("@#5@#SLEEPING@#0@#1@#Ljava/lang/Object;@#@#");
        List<ThreadRecord> r = ThreadReportParser.parse(text.toString());
        check(r.size() == names.length, "records: " + r);
        for (int i = 0; i < names.length; i++) {
            check(r.get(i).name().equals(names[i]), "name " + i + ": " + r.get(i));
            check(r.get(i).ownedMonitors().equals(List.of("Ljava/lang/Object;")), "monitors " + i + ": " + r.get(i));
        }
    }

    static void malformedReportsAreRefused() {
        String[] bad = {"main@#5@#RUNNABLE@#0@#0@#", "main@#5@#RUNNABLE@#0@#0@#@#tail", "main@#5@#HAPPY@#0@#0@#@#",
                        "main@#5@#RUNNABLE@#2@#0@#@#", "main@#5@#RUNNABLE@#0@#3@#L;@#@#", "main@#x@#RUNNABLE@#0@#0@#@#"};
        for (String b : bad) {
            try {
                ThreadReportParser.parse(b);
                throw new AssertionError("accepted " + b);
            } catch (IllegalArgumentException expected) {
                // refused
            }
        }
    }

    public static void main(String[] args) {
        recordsInOrder();
        namesHoldingTheSeparator();
        malformedReportsAreRefused();
        System.out.println("parser tests passed");
    }
}
