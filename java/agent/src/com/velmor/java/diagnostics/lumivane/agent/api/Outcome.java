package com.velmor.java.diagnostics.lumivane.agent.api;

import java.util.Objects;
import java.util.Optional;
import java.util.function.Function;

/**
 * The answer of a data provider call: a value, or why there is none. The
 * library's "unavailable" answers (null, -1, false) become NOT_OFFERED when
 * the VM lacks the extension and FAILED otherwise, so that no null or -1
 * travels further.
 */
public final class Outcome<T> {
    /** How a call went. */
    public enum Status { OK, NOT_OFFERED, FAILED }

    private final T value;
    private final Status status;
    private final String message;

    private Outcome(T value, Status status, String message) {
        this.value = value;
        this.status = status;
        this.message = message;
    }

    public static <T> Outcome<T> ok(T value) { return new Outcome<>(Objects.requireNonNull(value), Status.OK, ""); }

    public static <T> Outcome<T> notOffered(Feature feature) {
        return new Outcome<>(null, Status.NOT_OFFERED, feature.notOffered());
    }

    public static <T> Outcome<T> failed(String message) { return new Outcome<>(null, Status.FAILED, message); }

    public Status status() { return status; }

    public boolean isOk() { return status == Status.OK; }

    /** Empty unless the call succeeded. */
    public Optional<T> value() { return Optional.ofNullable(value); }

    /** Why there is no value; empty text for a success. */
    public String message() { return message; }

    public <U> Outcome<U> map(Function<? super T, ? extends U> f) {
        return isOk() ? ok(f.apply(value)) : new Outcome<>(null, status, message);
    }

    /**
     * The value; otherwise UnsupportedOperationException (not offered) or
     * IllegalStateException (failed) with the message. Both are java.lang
     * classes, so any JMX client can show them.
     */
    public T orThrow() {
        switch (status) {
            case OK: return value;
            case NOT_OFFERED: throw new UnsupportedOperationException(message);
            default: throw new IllegalStateException(message);
        }
    }

    @Override public String toString() { return isOk() ? "ok(" + value + ")" : status + "(" + message + ")"; }
}
