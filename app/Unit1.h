// The main window: a row of controls to pick a file and the wanted thumbnail size and
// transparency, the image view showing the last thumbnail, and an empty status bar.
#pragma once

#include "platform/imagepack/ImgView.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ExtDlgs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TForm1 : public TForm {
 public:
  // Builds the layout; the application object then runs FormCreate.
  TForm1();

  TPanel Panel1;
  TStatusBar StatusBar1;
  TOpenPictureDialog OpenPictureDialog1;
  TImgView ImgView1;
  TButton Exit1;
  TButton Open1;
  TEdit Width1;
  TEdit Height1;
  TLabel Label1;
  TLabel Label2;
  TCheckBox Transparency1;

  void FormCreate(TObject* Sender);
  void Open1Click(TObject* Sender);
  void Exit1Click(TObject* Sender);
};

extern TForm1* Form1;
