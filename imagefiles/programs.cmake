# Programs of imagefiles/: one add_program line each.
add_program(starimgf imagefiles)
add_program(starimgs imagefiles)
add_program(s16tgale imagefiles)
add_program(s16tgabe imagefiles)
add_program(f32tgale imagefiles)
add_program(f32tgabe imagefiles)
