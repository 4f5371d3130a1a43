# Programs of imaging/: one add_program line each.
