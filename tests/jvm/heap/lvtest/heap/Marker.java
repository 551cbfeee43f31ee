package lvtest.heap;

/** The class the fixtures count: nothing else creates it. */
final class Marker {
    int value;

    Marker(int value) { this.value = value; }
}
