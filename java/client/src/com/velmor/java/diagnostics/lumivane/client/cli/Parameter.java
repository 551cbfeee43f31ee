package com.velmor.java.diagnostics.lumivane.client.cli;

/** One positional parameter of a command, as plain data. */
public final class Parameter {
    final String label;
    final String description;
    final boolean required;
    boolean many;
    Check check;

    private Parameter(String label, String description, boolean required) {
        this.label = label;
        this.description = description;
        this.required = required;
    }

    public static Parameter required(String label, String description) { return new Parameter(label, description, true); }

    public static Parameter optional(String label, String description) { return new Parameter(label, description, false); }

    /** Takes every remaining argument (the values joined by spaces). */
    public Parameter many() {
        this.many = true;
        return this;
    }

    public Parameter checked(Check check) {
        this.check = check;
        return this;
    }

    /** As the synopsis writes it: FILE, [PID], [COMMAND...]. */
    String synopsis() {
        String s = label + (many ? "..." : "");
        return required ? s : "[" + s + "]";
    }
}
