/* Reads a YAML file with libfyaml's event parser, with the parse flags the
 * budgets-file reader uses, and does nothing else with it: the floor under
 * the time and memory of loading a budgets file. Exits 1 when the file
 * cannot be read or is not YAML.
 *
 *     cc -O2 -o yaml-parse-floor bench/yaml-parse-floor.c -lfyaml
 */
#include <libfyaml.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: yaml-parse-floor FILE\n");
        return 2;
    }
    struct fy_parse_cfg config = {
        .flags = FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_ALLOW_DUPLICATE_KEYS |
                 FYPCF_JSON_NONE,
    };
    struct fy_parser *parser = fy_parser_create(&config);
    if (parser == NULL || fy_parser_set_input_file(parser, argv[1]) != 0) {
        return 1;
    }
    struct fy_event *event;
    while ((event = fy_parser_parse(parser)) != NULL) {
        fy_parser_event_free(parser, event);
    }
    const int failed = fy_parser_get_stream_error(parser);
    fy_parser_destroy(parser);
    return failed ? 1 : 0;
}
