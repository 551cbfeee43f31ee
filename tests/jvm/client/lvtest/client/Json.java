package lvtest.client;

import com.fasterxml.jackson.core.JacksonException;
import com.fasterxml.jackson.core.JsonParser;
import com.fasterxml.jackson.databind.DeserializationFeature;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.json.JsonMapper;
import java.util.List;
import java.util.Map;

/**
 * The client's JSON output read with Jackson, strictly: one whole document
 * (nothing after it), no duplicate keys, none of the lenient extensions.
 * Objects become Maps (in document order), arrays Lists, integers Long,
 * other numbers Double, and the rest String, Boolean or null.
 */
final class Json {
    private static final ObjectMapper READER = JsonMapper.builder()
        .enable(JsonParser.Feature.STRICT_DUPLICATE_DETECTION)
        .enable(DeserializationFeature.FAIL_ON_TRAILING_TOKENS)
        .enable(DeserializationFeature.USE_LONG_FOR_INTS)
        .build();

    private Json() {}

    static Object parse(String text) {
        try {
            return READER.readValue(text, Object.class);
        } catch (JacksonException e) {
            throw new AssertionError("bad JSON: " + e.getOriginalMessage() + "\n" + text, e);
        }
    }

    @SuppressWarnings("unchecked")
    static Map<String, Object> object(Object v) {
        if (!(v instanceof Map)) throw new AssertionError("not a JSON object: " + v);
        return (Map<String, Object>) v;
    }

    @SuppressWarnings("unchecked")
    static List<Object> array(Object v) {
        if (!(v instanceof List)) throw new AssertionError("not a JSON array: " + v);
        return (List<Object>) v;
    }

    static long number(Object v) {
        if (!(v instanceof Long)) throw new AssertionError("not an integer: " + v);
        return (Long) v;
    }
}
