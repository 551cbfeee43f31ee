package com.velmor.java.diagnostics.lumivane.client.cli;

import java.util.ArrayList;
import java.util.List;

/**
 * The help of a command and its one-line synopsis, laid out for 80 columns:
 * "Usage:" and the synopsis, the description, the parameters and options
 * with their descriptions wrapped beside them, the sub-commands, and for the
 * program its exit codes and footer.
 */
public final class Help {
    /** Lines stay shorter than this. */
    static final int WIDTH = 80;
    /** Option labels longer than this take a line of their own, their description below. */
    static final int LABEL_COLUMN_MAX = 20;

    private Help() {}

    /** The synopsis on one line: lumivane PID histogram [--json] ... [--live | --all]. */
    public static <C> String synopsis(CommandDefinition<C> c) { return String.join(" ", synopsisWords(c)); }

    /** What a refused line shows after the reason: the synopsis and where the help is. */
    public static <C> String usageLine(CommandDefinition<C> c, String program) {
        String path = c.commandPath();
        return synopsis(c) + " (" + program + " help" + (path.isEmpty() ? "" : " " + path) + " says more)";
    }

    /** The full help of a command. */
    public static <C> List<String> page(CommandDefinition<C> c) {
        List<String> lines = new ArrayList<>();
        List<String> words = synopsisWords(c);
        String head = "Usage: " + words.get(0) + " ";
        wrap(lines, head, words.subList(1, words.size()), head.length());
        for (String d : c.description) wrap(lines, "", List.of(d.split(" ")), 0);
        rows(lines, c);
        if (!c.subcommands.isEmpty()) {
            lines.add("Commands:");
            int w = 0;
            for (CommandDefinition<C> s : c.subcommands) w = Math.max(w, s.name.length());
            for (CommandDefinition<C> s : c.subcommands) {
                wrap(lines, "  " + pad(s.name, w) + "  ", List.of(s.description.get(0).split(" ")), w + 6);
            }
        }
        if (!c.exitCodes.isEmpty()) {
            lines.add("");
            lines.add("Exit codes:");
            int w = 0;
            for (String[] e : c.exitCodes) w = Math.max(w, e[0].length());
            for (String[] e : c.exitCodes) wrap(lines, "  " + pad(e[0], w) + "   ", List.of(e[1].split(" ")), w + 7);
        }
        if (c.footerHeading != null) {
            lines.add("");
            lines.add(c.footerHeading);
            lines.addAll(c.footer);
        }
        return lines;
    }

    /**
     * The parameters, then the options: the program's in the order it
     * declares them with the help option last, a sub-command's by name.
     */
    private static <C> void rows(List<String> lines, CommandDefinition<C> c) {
        List<String[]> rows = new ArrayList<>();
        for (Parameter p : c.parameters) rows.add(new String[] {"      " + p.synopsis(), p.description == null ? "" : p.description});
        List<Option> options = c.optionsInScope();
        options.add(Parser.HELP);
        if (c.parent != null) sortByName(options);
        for (Option o : options) {
            String names = o.shortName == null ? "      " + o.withLabel() : "  " + o.shortName + ", " + o.withLabel();
            rows.add(new String[] {names, o.describe()});
        }
        int w = 0;
        for (String[] r : rows) {
            if (r[0].length() <= 6 + LABEL_COLUMN_MAX) w = Math.max(w, r[0].length());
        }
        int column = w + 3;
        for (String[] r : rows) {
            List<String> words = List.of(r[1].split(" "));
            if (r[0].length() > w) {
                lines.add(r[0]);
                wrap(lines, " ".repeat(column), words, column + 2);
            } else {
                wrap(lines, pad(r[0], column), words, column + 2);
            }
        }
    }

    private static <C> List<String> synopsisWords(CommandDefinition<C> c) {
        List<String> words = new ArrayList<>();
        CommandDefinition<C> root = c.root();
        String path = c.commandPath();
        StringBuilder name = new StringBuilder(root.name);
        if (c != root && !c.standalone) {
            for (Parameter p : root.parameters) name.append(' ').append(p.label);
        }
        if (!path.isEmpty()) name.append(' ').append(path);
        words.add(name.toString());
        if (c == root) words.add("[" + Parser.HELP.shortName + "]");
        List<Option> options = c.optionsInScope();
        sortByName(options);
        for (Option o : options) {
            if (!o.takesValue() && o.group == null) words.add("[" + o.name + "]");
        }
        for (Option o : options) {
            if (o.takesValue() && o.group == null) words.add(o.required ? o.withLabel() : "[" + o.withLabel() + "]");
        }
        List<String> groups = new ArrayList<>();
        for (Option o : c.optionsInScope()) {
            if (o.group == null || groups.contains(o.group)) continue;
            groups.add(o.group);
            List<String> members = new ArrayList<>();
            for (Option m : c.optionsInScope()) {
                if (o.group.equals(m.group)) members.add(m.withLabel());
            }
            words.add("[" + String.join(" | ", members) + "]");
        }
        for (Parameter p : c.parameters) words.add(p.synopsis());
        if (!c.subcommands.isEmpty()) words.add("[COMMAND]");
        return words;
    }

    /** Adds {@code words} after {@code first}, as many to a line as fit; further lines start at column {@code indent}. */
    static void wrap(List<String> lines, String first, List<String> words, int indent) {
        StringBuilder line = new StringBuilder(first);
        boolean empty = true;
        for (String w : words) {
            if (w.isEmpty()) continue;
            if (!empty && line.length() + 1 + w.length() >= WIDTH) {
                lines.add(line.toString());
                line = new StringBuilder(" ".repeat(indent));
                empty = true;
            }
            if (!empty) line.append(' ');
            line.append(w);
            empty = false;
        }
        lines.add(empty ? line.toString().stripTrailing() : line.toString());
    }

    /** By long name; a few options, and no lambda to link on a short run's path. */
    private static void sortByName(List<Option> options) {
        for (int i = 1; i < options.size(); i++) {
            for (int j = i; j > 0 && options.get(j - 1).name.compareTo(options.get(j).name) > 0; j--) {
                options.set(j, options.set(j - 1, options.get(j)));
            }
        }
    }

    private static String pad(String s, int width) { return s + " ".repeat(Math.max(0, width - s.length())); }
}
