package com.velmor.java.diagnostics.lumivane.sample;

/** Retained for the whole run: the sample holds exactly {@link SampleWorkload#CUSTOMERS} of them. */
public final class Customer {
    final String name;

    Customer(String name) { this.name = name; }
}
