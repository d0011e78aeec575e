# Study manager and intake loops.
tavrinel_test(NAME intake_engine_test LABEL intake
              SOURCES manager/StudyManager_test.cpp manager/IntakeLoops_test.cpp
              LIBS tavrinel_intake_engine)
