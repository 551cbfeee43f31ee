package com.velmor.java.diagnostics.lumivane.sample;

/** Retained for the whole run: the sample holds exactly {@link SampleWorkload#ORDERS} of them. */
public final class Order {
    final long id;
    final Customer customer;
    final int[] lines;

    Order(long id, Customer customer) {
        this.id = id;
        this.customer = customer;
        this.lines = new int[4];
    }
}
