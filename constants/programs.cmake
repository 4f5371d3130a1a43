# Programs of constants/: one add_program line each.
add_program(euli constants)
add_program(eulf constants)
add_program(bigcalc constants)
