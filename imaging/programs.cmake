# Programs of imaging/: one add_program line each.
add_program(frac imaging)
add_program(relief imaging)
add_program(smoothen2 imaging)
