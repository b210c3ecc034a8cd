/*
 * Lays out the main window in code and turns a press of Open into a thumbnail on screen. The
 * constructor places the controls and ties their events to the handlers, and FormCreate later
 * fills in the dialog's file filter. Open1Click takes the path and the wanted size and has
 * LoadShellThumbnail write straight into the image view's own bitmap, so a repaint is all that is
 * left to do.
 */
#include "app/Unit1.h"

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/SysUtils.h"
#include "shellthumb/ShellFunctions.h"

TForm1* Form1 = nullptr;

// Positions and sizes are pixels at 96 dots per inch; panel controls are relative to the panel.
TForm1::TForm1()
    : Panel1(this),
      StatusBar1(this),
      OpenPictureDialog1(this),
      ImgView1(this),
      Exit1(&Panel1),
      Open1(&Panel1),
      Width1(&Panel1),
      Height1(&Panel1),
      Label1(&Panel1),
      Label2(&Panel1),
      Transparency1(&Panel1) {
  SetCaption("Glimmerpane");
  SetClientSize(650, 516);
  SetColor(clBtnFace);
  SetFont(TFont{"Tahoma", 8});

  // The heights add up to the client height: 41 for the panel, 456 for the view and 19 for the
  // status bar make 516.
  Panel1.SetBounds(0, 0, 650, 41);
  Panel1.SetAlign(alTop);
  Panel1.SetTabOrder(0);
  StatusBar1.SetBounds(0, 497, 650, 19);
  StatusBar1.SetAlign(alBottom);
  ImgView1.SetBounds(0, 41, 650, 456);
  ImgView1.SetAlign(alClient);
  ImgView1.SetTabOrder(2);
  ImgView1.SetTabStop(false);

  Exit1.SetBounds(563, 8, 75, 25);
  Exit1.SetCaption("Exit");
  Exit1.SetTabOrder(0);
  // Anchored right, the button keeps its 12 pixel margin (650 - 563 - 75) when the window is
  // widened.
  Exit1.SetAnchors(akTop | akRight);
  Exit1.OnClick = [this](TObject* sender) { Exit1Click(sender); };
  Open1.SetBounds(9, 8, 75, 25);
  Open1.SetCaption("Open");
  Open1.SetTabOrder(1);
  Open1.OnClick = [this](TObject* sender) { Open1Click(sender); };
  Label1.SetBounds(96, 13, 28, 13);
  Label1.SetCaption("Width");
  Width1.SetBounds(136, 10, 121, 21);
  Width1.SetText("256");
  Width1.SetTabOrder(2);
  Label2.SetBounds(270, 13, 31, 13);
  Label2.SetCaption("Height");
  Height1.SetBounds(310, 10, 121, 21);
  Height1.SetText("256");
  Height1.SetTabOrder(3);
  Transparency1.SetBounds(440, 10, 97, 17);
  Transparency1.SetCaption("Transparency");
  Transparency1.SetChecked(true);
  Transparency1.SetTabOrder(4);

  OnCreate = [this](TObject* sender) { FormCreate(sender); };
}

void TForm1::FormCreate(TObject*) {
  OpenPictureDialog1.SetFilter(
      "Video Files (*.avi;*.wmv)|*.avi;*.wmv;*.mp4|"
      "SVG Image Files (*.svg)|*.svg|"
      "PNG Image Files (*.png)|*.png|"
      "JPEG Image Files (*.jpg;*.jpeg)|*.jpg;*.jpeg");
}

void TForm1::Open1Click(TObject*) {
  if (!OpenPictureDialog1.Execute()) return;
  const WideString fileName = OpenPictureDialog1.FileName();
  // The width first: when both texts are bad, the width's is the one named.
  const int width = StrToInt(Width1.Text());
  // Both numbers are converted before the bitmap is touched, so text that is no integer leaves the
  // last thumbnail as it was.
  const int height = StrToInt(Height1.Text());
  const bool transparency = Transparency1.Checked();
  TImgBitmap& bitmap = ImgView1.ImgBitmap();
  if (LoadShellThumbnail(fileName, bitmap, width, height, transparency))
    ImgView1.Update();
  else
    ShowMessage("Error loading thumbnail.");
}

void TForm1::Exit1Click(TObject*) { Close(); }
