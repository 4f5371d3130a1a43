#Tests of the rules that every program keeps in its own code, each run as one
#table against all the programs it concerns.
set(tambrix_every_program bigcalc euli eulf starimgf starimgs s16tgale s16tgabe f32tgale f32tgabe starscan starphot frac
        relief smoothen2 sieve2 trials2 tabdv2 boards2 rankingf rankingi)
    add_program_test(file_rules rules TIMEOUT 30 PROGRAMS ${tambrix_every_program})
        add_program_test(number_args rules TIMEOUT 30 PROGRAMS ${tambrix_every_program})
