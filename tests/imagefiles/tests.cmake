# Tests of imagefiles/: one add_program_test line each.
add_program_test(starimgf imagefiles)
add_program_test(starimgs imagefiles PROGRAMS starimgf)
add_program_test(s16tgale imagefiles)
add_program_test(s16tgabe imagefiles)
add_program_test(f32tgale imagefiles)
add_program_test(f32tgabe imagefiles)
