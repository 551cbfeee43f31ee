package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadReportParser;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import java.util.function.LongSupplier;

/**
 * One thread whose name has 10 000 to 1 000 000 characters, through the three
 * steps the client takes with it: the thread report parsed, the threads table
 * and the --json document. Each is printed as a ratio to copying the name once
 * (a StringBuilder copy of the same text), medians of interleaved rounds: a
 * linear step keeps its ratio as the name grows.
 */
public final class LongNameBench {
    private LongNameBench() {}

    static volatile long sink;

    static long time(LongSupplier call) {
        long t0 = System.nanoTime();
        sink += call.getAsLong();
        return System.nanoTime() - t0;
    }

    static long median(long[] v) {
        long[] c = v.clone();
        Arrays.sort(c);
        return c[c.length / 2];
    }

    public static void main(String[] args) {
        for (int length : new int[] {10_000, 100_000, 1_000_000}) {
            String name = "n".repeat(length - 1) + "@";
            String report = name + "@#5@#RUNNABLE@#0@#0@#@#" + "main@#5@#RUNNABLE@#0@#0@#@#";
            ThreadReport r = new ThreadReport(ThreadReport.Source.NATIVE,
                                              List.of(new ThreadEntry(name, 5, "RUNNABLE", false, List.of(), null)));
            LongSupplier copy = () -> new StringBuilder(name).toString().length();
            LongSupplier parse = () -> ThreadReportParser.parse(report).get(0).name().length();
            LongSupplier table = () -> ThreadsCommand.render(1, r).get(4).length();
            LongSupplier json = () -> {
                ByteArrayOutputStream b = new ByteArrayOutputStream();
                new Out(new PrintStream(b, true, StandardCharsets.UTF_8), true)
                    .json(Out.object("pid", 1, "source", r.source(), "threads", r.threads()));
                return b.size();
            };
            LongSupplier[] steps = {copy, parse, table, json};
            int warmup = 20;
            int rounds = 51;
            long[][] t = new long[steps.length][rounds];
            for (int i = 0; i < warmup + rounds; i++) {
                for (int s = 0; s < steps.length; s++) {
                    long ns = time(steps[s]);
                    if (i >= warmup) t[s][i - warmup] = ns;
                }
            }
            double base = median(t[0]);
            System.out.printf("name of %,d characters: copying it %.3f ms; report parsed %.1fx, threads table %.1fx,"
                              + " --json %.1fx the copy%n", length, base / 1e6, median(t[1]) / base, median(t[2]) / base,
                              median(t[3]) / base);
        }
    }
}
